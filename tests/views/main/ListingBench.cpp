// Measures reading and showing a listing of many entries in the real window,
// against the test service on loopback, side by side with the same bytes under
// a member name the reader steps over, so that no record is made of them. Not
// a test: built on request only (target views_listing_bench).
//
//   views_listing_bench
//       for each body, one child process for the listing and one for the same
//       bytes without records: the UI thread's CPU time from the click on
//       "刷新列表" until the window has answered, the wall time, and how far
//       the peak memory grew
#include "ZemTestService.h"
#include "app/Theme.h"
#include "service/ZemApiClient.h"
#include "views/main/MainWindow.h"
#include "views/widgets/MessageDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace ZEMClient;

namespace {

constexpr qsizetype BodyBound = ZemApiClient::MaxReplyBodyBytes;

struct Body {
    const char* name;
    QByteArray bytes;
};

QByteArray Listing(const std::vector<QByteArray>& entries)
{
    QByteArray body = R"({"ok":true,"relativePath":"","items":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            body += ',';
        body += entries[i];
    }
    return body + "]}";
}

// As many copies of the entry as a reply within the bound holds.
QByteArray Filled(const QByteArray& entry)
{
    const qsizetype count = (BodyBound - 64) / (entry.size() + 1);
    return Listing(std::vector<QByteArray>(std::size_t(count), entry));
}

std::vector<QByteArray> Files(qsizetype count)
{
    std::vector<QByteArray> entries;
    entries.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray name = "file-" + QByteArray::number(i).rightJustified(6, '0') + ".zip";
        entries.push_back(R"({"name":")" + name + R"(","relativePath":"mods/)" + name
            + R"(","isDirectory":false,"size":123456,"lastWriteTimeUtc":"2024-05-01T12:34:56Z"})");
    }
    return entries;
}

long PeakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double ThreadCpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Sleeps between events rather than spinning, so that the UI thread's CPU
// time is the window's work alone.
template <typename Condition> bool WaitFor(Condition&& condition, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool DialogOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<Views::MessageDialog*>(widget) && widget->isVisible())
            return true;
    return false;
}

// One reading in a fresh process: the window, the service, one click.
[[noreturn]] void Child(const char* what, const QByteArray& body)
{
    int argc = 1;
    char name[] = "views_listing_bench";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    Theme::RegisterBundledFonts();
    Theme::Apply(app, Theme::ColorScheme::Light);

    QTemporaryDir root;
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    const QString served = root.filePath(QStringLiteral("served"));
    QDir().mkpath(served);
    QDir().mkpath(root.filePath(QStringLiteral("program")));
    ZemTest::ZemTestService service(served.toStdString(), key.toBase64().toStdString());
    service.Start();

    using namespace std::chrono_literals;
    Views::MainWindow window({
        .CurrentClientVersion = QStringLiteral("1.0.0"),
        .DefaultServerUrl = QString::fromStdString(service.BaseUrl()),
        .UserAgent = Views::MainWindowEnvironment::DefaultUserAgent,
        .ClientAesKeyBase64 = QString::fromLatin1(key.toBase64()),
        .ProgramDirectory = root.filePath(QStringLiteral("program")),
        .LocalSettingsDirectory = root.filePath(QStringLiteral("settings")),
        .ClientTimeLimits = { .Client = 120s, .JsonCall = 120s, .DownloadCall = 120s },
    });
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("RefreshListButton"));
    auto* log = window.findChild<QTextDocument*>(QStringLiteral("LogText"));
    const auto lines = [&] { return log->toPlainText().count(u'\n'); };
    window.show();
    if (!WaitFor([&] { return refresh->isEnabled() && log->toPlainText().contains(QStringLiteral("文件列表已刷新")); }, 20'000)) {
        std::fprintf(stderr, "the start-up check did not end\n");
        _exit(1);
    }

    ZemTest::ScriptedReply reply;
    reply.Body = body.toStdString();
    reply.Encoding = ZemTest::ScriptedReply::Coding::Gzip;
    service.Script(std::move(reply));
    WaitFor([] { return false; }, 200);

    const qsizetype linesBefore = lines();
    const long peakBefore = PeakKiB();
    const double cpuBefore = ThreadCpuMilliseconds();
    QElapsedTimer wall;
    wall.start();
    refresh->click();
    const bool answered = WaitFor([&] { return DialogOpen() || (refresh->isEnabled() && lines() > linesBefore); }, 120'000);
    const double wallMs = double(wall.nsecsElapsed()) / 1e6;
    const double cpuMs = ThreadCpuMilliseconds() - cpuBefore;
    QString last = log->toPlainText().trimmed().section(u'\n', -1);
    if (last.size() > 70)
        last = last.left(70) + QStringLiteral("…");
    std::printf("  %-22s UI thread %8.1f ms, wall %8.1f ms, peak +%5ld MiB  %s\n", what, cpuMs, wallMs, (PeakKiB() - peakBefore) / 1024,
        answered ? last.toUtf8().constData() : "no answer within 120 s");
    std::fflush(stdout);
    _exit(0);
}

void InChild(const char* what, const QByteArray& body)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
        Child(what, body);
    waitpid(child, nullptr, 0);
}

}

int main()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const Body bodies[] = {
        { "16 MiB of {} entries", Filled("{}") },
        { "16 MiB of null entries", Filled("null") },
        { "100,000 {} entries", Listing(std::vector<QByteArray>(100'000, "{}")) },
        { "100,000 null entries", Listing(std::vector<QByteArray>(100'000, "null")) },
        { "100,000 file entries", Listing(Files(100'000)) },
        { "130,000 file entries", Listing(Files(130'000)) },
    };
    for (const Body& body : bodies) {
        std::printf("%s (%lld bytes):\n", body.name, static_cast<long long>(body.bytes.size()));
        InChild("listing", body.bytes);
        QByteArray unread = body.bytes;
        unread.replace(R"("items":)", R"("itemz":)");
        InChild("same bytes, no records", unread);
    }
    return 0;
}
