// Measures a download through ZemApiClient, for comparison with curl. Not a
// test: built on request only (target service_download_bench).
//
//   service_download_bench fetch BASE_URL KEY RELATIVE_PATH SAVE_DIR [PAUSE_MS]
//       downloads the file and prints its size, time, throughput and the
//       process's peak resident memory; with PAUSE_MS the writer pauses that
//       long after each chunk, as a slow or scanned disk does
//   service_download_bench seal KEY RELATIVE_PATH BODY_FILE
//       writes a sealed download request to BODY_FILE and prints the headers
//       that go with it, one per line, for curl -H
//   service_download_bench compare BASE_URL KEY RELATIVE_PATH SAVE_DIR PAIRS CPUS [OTHER_BENCH]
//       runs this program's fetch and the curl command line as whole
//       processes, each pinned to CPUS (e.g. 4,5), PAIRS times each with the
//       order alternating, and prints the medians and ranges of wall, user
//       and system time and of peak memory; OTHER_BENCH (another build of
//       this program) takes part as a third contestant, rotating with them.
//       Start the service on other CPUs.
#include "service/AesGcm.h"
#include "service/Base64.h"
#include "service/JsonSerializer.h"
#include "service/ZemApiClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ZEMClient;

namespace {

// Goes into both the User-Agent header and the sealed body's associated data, so curl must send
// this same text.
const QString UserAgent = QStringLiteral("ZEMClient/Emberline");

// The sealed body goes to bodyFile; the headers that go with it are returned,
// one "Name: value" each.
QStringList SealTo(const QString& key, const QString& relativePath, const QString& bodyFile)
{
    // The associated data joins the user agent, the timestamp in seconds and the Base64 nonce with
    // '|'. The headers returned at the end carry those same three values, so the body and its
    // headers only match when they come from one call.
    const QByteArray aesKey = Base64::Decode(key);
    const QByteArray nonce = AesGcm::RandomNonce();
    const QByteArray nonceText = Base64::Encode(nonce);
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray plaintext = JsonSerializer::Serialize(DownloadFileRequest { relativePath });
    const QByteArray associatedData = UserAgent.toUtf8() + '|' + timestamp + '|' + nonceText;
    const auto sealed = AesGcm::Seal(aesKey, nonce, plaintext, associatedData);
    QFile out(bodyFile);
    // An empty list is the failure signal: Seal turns it into exit code 1.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Only the tag and the ciphertext go into the body, each as Base64 text; the nonce and
    // timestamp travel in the headers alone.
    out.write(JsonSerializer::Serialize(
        SecureEnvelope { QString::fromLatin1(Base64::Encode(sealed.Tag)), QString::fromLatin1(Base64::Encode(sealed.Ciphertext)) }));
    return { QStringLiteral("User-Agent: ") + UserAgent, QStringLiteral("X-QJ-Timestamp: ") + QString::fromLatin1(timestamp),
        QStringLiteral("X-QJ-Nonce: ") + QString::fromLatin1(nonceText) };
}

// Prints one header per line, ready to pass to curl -H.
int Seal(const QString& key, const QString& relativePath, const QString& bodyFile)
{
    const QStringList headers = SealTo(key, relativePath, bodyFile);
    if (headers.isEmpty())
        return 1;
    for (const QString& header : headers)
        std::printf("%s\n", header.toUtf8().constData());
    return 0;
}

// On Linux ru_maxrss is in kilobytes and is the highest resident size the process reached so far,
// not its current size.
long PeakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Success sets exitCode to 0; any std::exception leaves 1 and is printed. The application quits
// either way, so main's exec returns. The reporter sleeps on the thread that delivers reports, so
// a nonzero pause holds up the download the way a slow disk would. The timer covers the whole
// request, from sending to the file being written.
QCoro::Task<> Fetch(QString baseUrl, QString key, QString relativePath, QString saveDirectory, int pauseMs, int& exitCode)
{
    ZemApiClient client(baseUrl, key, UserAgent);
    QElapsedTimer clock;
    clock.start();
    qint64 reports = 0;
    try {
        const QString saved
            = co_await client.DownloadFileAsync(relativePath, saveDirectory, [&reports, pauseMs](const DownloadProgressInfo&) {
                  ++reports;
                  if (pauseMs > 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
              });
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const qint64 size = QFile(saved).size();
        std::printf("%lld bytes in %.3f s: %.1f MiB/s, %lld reports, pause %d ms, peak resident %ld KiB\n", static_cast<long long>(size),
            seconds, static_cast<double>(size) / (1024.0 * 1024.0) / seconds, static_cast<long long>(reports), pauseMs, PeakResidentKiB());
        exitCode = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        exitCode = 1;
    }
    QCoreApplication::quit();
}

// One run of a contestant: wall, user and system time in seconds, peak memory in KiB.
struct Run {
    double Wall = 0;
    double User = 0;
    double System = 0;
    long PeakKiB = 0;
};

// Command is a function rather than a fixed list so that curl's command is sealed again for every
// run, with a fresh nonce and timestamp.
struct Contestant {
    QString Name;
    std::function<QStringList()> Command;
    std::vector<Run> Runs;
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the command pinned to the CPUs and gives its times and peak memory;
// nullopt when it did not exit with 0.
std::optional<Run> RunPinned(const QStringList& command, const cpu_set_t& cpus)
{
    // execvp needs char pointers that stay valid, so the std::string copies are kept in storage,
    // and argv ends with the required null pointer.
    std::vector<std::string> storage;
    for (const QString& part : command)
        storage.push_back(part.toStdString());
    std::vector<char*> argv;
    for (std::string& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    // The start time is taken before fork, so wall time includes fork and exec.
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    // In the child, stdout goes to /dev/null so the contestant's output does not mix with the
    // report, while stderr stays visible. The CPU affinity is set before exec and carries over to
    // the new program. Failing to set it, or to exec, ends the child with 127, which the parent
    // counts as failure.
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        if (sched_setaffinity(0, sizeof cpus, &cpus) == 0)
            execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child < 0)
        return std::nullopt;
    int status = 0;
    rusage usage {};
    // wait4 both reaps the child and gives that child's own resource usage, including its peak
    // memory.
    wait4(child, &status, 0, &usage);
    timespec end {};
    clock_gettime(CLOCK_MONOTONIC, &end);
    // A signal or a nonzero exit status counts as a failed run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Run { static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9,
        Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss };
}

// The system load averages as one line of text, or empty when the file cannot be read.
QString LoadText()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    return load.open(QIODevice::ReadOnly) ? QString::fromLatin1(load.readAll().trimmed()) : QString();
}

// Takes the values by copy because it sorts them. For an even count the upper middle is used: with
// 4 values, index 2, the third smallest. The vector must not be empty.
void PrintFigure(const char* label, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-6s median %8.3f %s  range %.3f-%.3f\n", label, values[values.size() / 2], unit, values.front(), values.back());
}

// Arguments by position: 2 base URL, 3 key, 4 relative path, 5 save folder, 6 pairs, 7
// comma-separated CPU numbers, 8 the other build.
int Compare(const QStringList& args)
{
    const QString baseUrl = args[2];
    const QString key = args[3];
    const QString relativePath = args[4];
    const QString saveDirectory = args[5];
    const int pairs = args[6].toInt();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (const QString& cpu : args[7].split(u','))
        CPU_SET(cpu.toInt(), &cpus);
    // Where each run is expected to leave the file: the part of the relative path after its last
    // '/', or the whole path when there is none, since lastIndexOf then gives -1.
    const QString savedFile = saveDirectory + u'/' + relativePath.sliced(relativePath.lastIndexOf(u'/') + 1);
    const QString bodyFile = saveDirectory + QStringLiteral("/.download-bench-body.json");
    // A PAIRS text that is not a number reads as 0, which is refused here together with an empty
    // CPU set.
    if (pairs < 1 || CPU_COUNT(&cpus) == 0)
        return 2;

    std::vector<Contestant> contestants;
    const QString self = QCoreApplication::applicationFilePath();
    // Builds the command maker for a given program, so this build and the other build run with the
    // same arguments.
    auto fetch = [=](const QString& program) {
        return [=] { return QStringList { program, QStringLiteral("fetch"), baseUrl, key, relativePath, saveDirectory }; };
    };
    contestants.push_back({ QStringLiteral("ours"), fetch(self), {} });
    // --fail turns an HTTP error status into a nonzero exit, which RunPinned counts as a failed
    // run.
    contestants.push_back({ QStringLiteral("curl"),
        [=] {
            QStringList command { QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"), savedFile,
                QStringLiteral("--data-binary"), u'@' + bodyFile, QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/json; charset=utf-8") };
            for (const QString& header : SealTo(key, relativePath, bodyFile))
                command << QStringLiteral("-H") << header;
            command << baseUrl + QStringLiteral("/zem/download");
            return command;
        },
        {} });
    if (args.size() == 9)
        contestants.push_back({ QStringLiteral("other"), fetch(args[8]), {} });

    std::printf("load before: %s\n", LoadText().toUtf8().constData());
    qint64 size = -1;
    // Contestant (turn + pair) % n takes each turn. With two contestants, pair 1 runs ours then
    // curl and pair 2 runs curl then ours; with three, each holds every position once in three
    // pairs.
    for (int pair = 0; pair < pairs; ++pair) {
        for (std::size_t turn = 0; turn < contestants.size(); ++turn) {
            Contestant& contestant = contestants[(turn + static_cast<std::size_t>(pair)) % contestants.size()];
            // The file is removed before each run so a file left by the previous run cannot pass
            // for this one.
            QFile::remove(savedFile);
            const std::optional<Run> run = RunPinned(contestant.Command(), cpus);
            const qint64 saved = QFileInfo(savedFile).size();
            // Every run must leave a file of the same size as the first successful run; any
            // mismatch or failure ends the whole comparison with exit code 1.
            if (!run || (size >= 0 && saved != size)) {
                std::fprintf(stderr, "%s failed in pair %d\n", contestant.Name.toUtf8().constData(), pair + 1);
                return 1;
            }
            size = saved;
            contestant.Runs.push_back(*run);
        }
    }
    QFile::remove(savedFile);
    QFile::remove(bodyFile);
    std::printf("load after: %s\n%lld bytes, %d pairs, order rotating, pinned to CPUs %s\n", LoadText().toUtf8().constData(),
        static_cast<long long>(size), pairs, args[7].toUtf8().constData());

    // Runs[pair] of the first two contestants come from the same pair, because every pair adds
    // exactly one run to each contestant.
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair)
        ratios.push_back(contestants[0].Runs[pair].Wall / contestants[1].Runs[pair].Wall);
    for (const Contestant& contestant : contestants) {
        std::printf("%s\n", contestant.Name.toUtf8().constData());
        std::vector<double> wall, user, system, peak;
        for (const Run& run : contestant.Runs) {
            wall.push_back(run.Wall);
            user.push_back(run.User);
            system.push_back(run.System);
            // Peak is converted from KiB to MiB for printing.
            peak.push_back(static_cast<double>(run.PeakKiB) / 1024.0);
        }
        PrintFigure("wall", wall, "s");
        PrintFigure("user", user, "s");
        PrintFigure("system", system, "s");
        PrintFigure("peak", peak, "MiB");
    }
    PrintFigure("ours/curl wall, pair by pair:", ratios, "x");
    return 0;
}

}

// Chooses the mode from the verb and the argument count, where args[0] is the program: seal needs
// 5 arguments, compare 8 or 9, fetch 6 or 7.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 5 && args[1] == u"seal")
        return Seal(args[2], args[3], args[4]);
    if ((args.size() == 8 || args.size() == 9) && args[1] == u"compare")
        return Compare(args);
    if (args.size() < 6 || args.size() > 7 || args[1] != u"fetch") {
        std::fprintf(stderr,
            "usage: service_download_bench fetch BASE_URL KEY RELATIVE_PATH SAVE_DIR [PAUSE_MS] | seal KEY RELATIVE_PATH BODY_FILE"
            " | compare BASE_URL KEY RELATIVE_PATH SAVE_DIR PAIRS CPUS [OTHER_BENCH]\n");
        return 2;
    }
    const int pauseMs = args.size() == 7 ? args[6].toInt() : 0;
    int exitCode = 1;
    // Fetch is started from a zero-delay timer so that it runs inside the event loop exec starts.
    // exitCode lives in main until exec returns.
    QTimer::singleShot(0, [&] { Fetch(args[2], args[3], args[4], args[5], pauseMs, exitCode); });
    application.exec();
    return exitCode;
}
