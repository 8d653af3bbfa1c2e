// Measures reading and showing a listing of many entries in the real window,
// against the test service on loopback, side by side with the same bytes under
// a member name the reader steps over, so that no record is made of them. Not
// a test: built on request only (target views_listing_bench).
//
//   views_listing_bench
//       for each body, one client process for the listing and one for the
//       same bytes without records, each with the test service in a process
//       of its own that alone makes and holds the body: the UI thread's CPU
//       time from the click on "刷新列表" until the window has answered, the
//       wall time (which includes the service compressing the reply) and how
//       far the client's peak memory grew
#include "ZemTestService.h"
#include "app/Theme.h"
#include "service/ZemApiClient.h"
#include "views/main/MainWindow.h"
#include "views/widgets/MessageDialog.h"

#include <QApplication>
#include <QDir>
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
#include <cstdlib>
#include <vector>

using namespace ZEMClient;

namespace {

constexpr qsizetype BodyBound = ZemApiClient::MaxReplyBodyBytes;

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

// The pipes between a client and its service: the service's port, the client's
// word that its start-up has ended, the service's word that the reply waits.
struct Pipes {
    int ToClient[2];
    int ToService[2];
};

void WriteAll(int to, const void* bytes, std::size_t size)
{
    if (write(to, bytes, size) != ssize_t(size))
        _exit(1);
}

void ReadAll(int from, void* bytes, std::size_t size)
{
    if (read(from, bytes, size) != ssize_t(size))
        _exit(1);
}

// The service's process: serves the start-up, then, on the client's word,
// answers the next request with the body; ends when the client's end closes.
[[noreturn]] void Service(Pipes pipes, const QString& served, const QByteArray& key, QByteArray (*make)(), bool withRecords)
{
    close(pipes.ToClient[0]);
    close(pipes.ToService[1]);
    QByteArray body = make();
    if (!withRecords)
        body.replace(R"("items":)", R"("itemz":)");
    ZemTest::ZemTestService service(served.toStdString(), key.toBase64().toStdString());
    const int port = service.Start();
    WriteAll(pipes.ToClient[1], &port, sizeof port);
    char word = 0;
    ReadAll(pipes.ToService[0], &word, 1);
    ZemTest::ScriptedReply reply;
    reply.Body = body.toStdString();
    body.clear();
    reply.Encoding = ZemTest::ScriptedReply::Coding::Gzip;
    service.Script(std::move(reply));
    WriteAll(pipes.ToClient[1], &word, 1);
    while (read(pipes.ToService[0], &word, 1) > 0) { }
    service.Stop();
    _exit(0);
}

// The client's process: the window, its start-up, one click.
[[noreturn]] void Client(Pipes pipes, const QString& root, const QByteArray& key, const char* what)
{
    close(pipes.ToClient[1]);
    close(pipes.ToService[0]);
    int port = 0;
    ReadAll(pipes.ToClient[0], &port, sizeof port);

    int argc = 1;
    char name[] = "views_listing_bench";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    Theme::RegisterBundledFonts();
    Theme::Apply(app, Theme::ColorScheme::Light);

    using namespace std::chrono_literals;
    Views::MainWindow window({
        .CurrentClientVersion = QStringLiteral("1.0.0"),
        .DefaultServerUrl = QStringLiteral("http://127.0.0.1:%1").arg(port),
        .UserAgent = Views::MainWindowEnvironment::DefaultUserAgent,
        .ClientAesKeyBase64 = QString::fromLatin1(key.toBase64()),
        .ProgramDirectory = root + QStringLiteral("/program"),
        .LocalSettingsDirectory = root + QStringLiteral("/settings"),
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

    char word = 1;
    WriteAll(pipes.ToService[1], &word, 1);
    ReadAll(pipes.ToClient[0], &word, 1);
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

// One reading: a fresh client and a fresh service, each a process of its own.
void Reading(const char* what, QByteArray (*make)(), bool withRecords)
{
    QTemporaryDir root;
    const QString served = root.filePath(QStringLiteral("served"));
    QDir().mkpath(served);
    QDir().mkpath(root.filePath(QStringLiteral("program")));
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    Pipes pipes {};
    if (pipe(pipes.ToClient) != 0 || pipe(pipes.ToService) != 0)
        std::exit(1);
    std::fflush(stdout);
    const pid_t service = fork();
    if (service == 0)
        Service(pipes, served, key, make, withRecords);
    const pid_t client = fork();
    if (client == 0)
        Client(pipes, root.path(), key, what);
    for (int* end : { pipes.ToClient, pipes.ToService }) {
        close(end[0]);
        close(end[1]);
    }
    waitpid(client, nullptr, 0);
    waitpid(service, nullptr, 0);
}

}

int main()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Each body is made in the service's process alone, so the client's
    // memory holds none of them.
    const struct {
        const char* name;
        QByteArray (*make)();
    } bodies[] = {
        { "16 MiB of {} entries", [] { return Filled("{}"); } },
        { "16 MiB of null entries", [] { return Filled("null"); } },
        { "100,000 {} entries", [] { return Listing(std::vector<QByteArray>(100'000, "{}")); } },
        { "100,000 null entries", [] { return Listing(std::vector<QByteArray>(100'000, "null")); } },
        { "100,000 file entries", [] { return Listing(Files(100'000)); } },
        { "130,000 file entries", [] { return Listing(Files(130'000)); } },
    };
    for (const auto& body : bodies) {
        std::printf("%s (%lld bytes):\n", body.name, static_cast<long long>(body.make().size()));
        Reading("listing", body.make, true);
        Reading("same bytes, no records", body.make, false);
    }
    return 0;
}
