// Measures how long after its start the client's first request reaches the
// service, side by side with a bare Qt window that shows a label and sends one
// libcurl POST. Both run as whole processes against the test service on
// loopback, taking turns in an order that turns round from one run to the
// next. Not a test: built on request only (target app_startup_bench); it
// needs a display.
//
//   xvfb-run -a app_startup_bench [RUNS [CLIENT...]]
//       starts each program RUNS times (default 7) and prints every time and
//       the medians; the client is the one built beside the bench, or each
//       CLIENT executable given, so that two builds can be set side by side
#include "ZemTestService.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Start {
    // From the start until the service has seen a request; negative when none
    // came within ten seconds.
    double Milliseconds = -1;
    // The CPU time the program had used by then, all its threads together.
    double CpuMilliseconds = 0;
};

// Starts the program, waits for its first request and ends it.
Start FirstRequest(const ZemTest::ZemTestService& service, const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    const std::size_t before = service.Requests().size();
    QElapsedTimer timer;
    timer.start();
    pid_t child = 0;
    Start start;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return start;
    while (timer.elapsed() < 10'000) {
        if (service.Requests().size() > before) {
            start.Milliseconds = double(timer.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::usleep(200);
    }
    kill(child, SIGKILL);
    rusage usage {};
    wait4(child, nullptr, 0, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    start.CpuMilliseconds = ms(usage.ru_utime) + ms(usage.ru_stime);
    return start;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Print(const char* what, const std::vector<Start>& starts)
{
    std::vector<double> times;
    std::vector<double> cpu;
    for (const Start& start : starts) {
        times.push_back(start.Milliseconds);
        cpu.push_back(start.CpuMilliseconds);
    }
    std::printf("%-14s median %7.1f ms, CPU %7.1f ms  (", what, Median(times), Median(cpu));
    for (std::size_t i = 0; i < times.size(); ++i)
        std::printf(i ? " %.1f" : "%.1f", times[i]);
    std::printf(")\n");
}

double MedianMilliseconds(const std::vector<Start>& starts)
{
    std::vector<double> times;
    for (const Start& start : starts)
        times.push_back(start.Milliseconds);
    return Median(times);
}

}

int main(int argc, char* argv[])
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no display: run it under xvfb-run -a\n");
        return 2;
    }

    // Each client runs from a folder of its own, with its deployment settings
    // beside it and its own user folders, so nothing of the real user is read.
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("served")));
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    ZemTest::ZemTestService service(root.filePath(QStringLiteral("served")).toStdString(), key.toBase64().toStdString());
    service.Start();
    qputenv("HOME", root.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("home/.local/share")).toLocal8Bit());

    std::vector<QString> builds;
    for (int i = 2; i < argc; ++i)
        builds.push_back(QString::fromLocal8Bit(argv[i]));
    if (builds.empty())
        builds.push_back(QStringLiteral(ZEM_CLIENT_EXE));
    std::vector<std::string> clients;
    for (std::size_t i = 0; i < builds.size(); ++i) {
        const QString program = root.filePath(QStringLiteral("program%1").arg(i));
        QDir().mkpath(program);
        const QString client = program + QStringLiteral("/ZEMClient");
        QFile settings(program + QStringLiteral("/ZEMClient.settings.json"));
        if (!QFile::copy(builds[i], client) || !settings.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot set up %s\n", qPrintable(builds[i]));
            return 1;
        }
        settings.write(
            R"({"serverUrl":")" + QByteArray::fromStdString(service.BaseUrl()) + R"(","clientKeyBase64":")" + key.toBase64() + "\"}");
        clients.push_back(client.toStdString());
    }

    // The bare window takes its turn after the clients; each run starts one
    // program further on, so that none is always the first after a pause.
    std::vector<std::vector<std::string>> commands;
    for (const std::string& client : clients)
        commands.push_back({ client });
    commands.push_back({ ZEM_BARE_WINDOW_EXE, service.BaseUrl() });
    std::vector<std::vector<Start>> starts(commands.size());
    for (int run = 0; run < runs; ++run)
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t i = (k + std::size_t(run)) % commands.size();
            starts[i].push_back(FirstRequest(service, commands[i]));
        }
    const std::vector<Start>& bare = starts.back();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::printf("%s\n", qPrintable(builds[i]));
        Print("  client", starts[i]);
        std::printf("  ratio to the bare window %.2f\n", MedianMilliseconds(starts[i]) / MedianMilliseconds(bare));
    }
    Print("bare window", bare);
    service.Stop();
    return 0;
}
