// Times the package digest as a whole process (zem_sha256, built beside the
// bench) against `openssl dgst -sha256`, which hashes with the same library,
// and `sha256sum`, on one file of random bytes: first with the file in the page
// cache, then read from the disk (the file's cached pages dropped before every
// run). The order of the three turns round from one round to the next. Not part
// of the test run: build the target views_sha256_bench in a Release build and
// run it pinned to two quiet cores:
//
//   taskset -c 6,7 views_sha256_bench [MIB [FOLDER [ROUNDS]]]
//       MIB of random bytes (1024 when none) in a new folder inside FOLDER (the
//       temporary folder when none), ROUNDS rounds (7 when none); prints the
//       median wall, user and system time of each program with the range of
//       its wall times, and the ratio of the medians to openssl dgst
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double Wall = 0;
    double User = 0;
    double System = 0;
    std::string Digest;
};

struct Program {
    const char* Name;
    std::vector<std::string> Command;
    std::vector<Run> Runs {};
};

double Seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Starts the program with the file as its last argument and takes the digest
// from the start of what it prints; all three print it first.
Run Time(const std::vector<std::string>& command, const std::string& path)
{
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const bool started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    Run run;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        run.Digest.append(buffer, std::size_t(got));
    close(out[0]);
    rusage usage {};
    int status = 0;
    if (!started || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.Digest = std::string(command[0]) + " failed";
        return run;
    }
    run.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.User = Seconds(usage.ru_utime);
    run.System = Seconds(usage.ru_stime);
    run.Digest.resize(std::min<std::size_t>(run.Digest.size(), 64));
    return run;
}

// Drops the file's pages from the page cache, so that the next reader takes
// them from the disk.
void DropFromPageCache(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0)
        return;
    fdatasync(file);
    posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
    close(file);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Member> std::vector<double> Each(const Program& program, Member member)
{
    std::vector<double> values;
    for (const Run& run : program.Runs)
        values.push_back(run.*member);
    return values;
}

void PrintLoad(const char* when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// One pass: every round runs each program once, the first one turning round.
bool Pass(const char* title, std::vector<Program>& programs, const std::string& path, int rounds, bool fromDisk, double mebibytes)
{
    for (Program& program : programs)
        program.Runs.clear();
    for (int round = 0; round < rounds; ++round)
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program& program = programs[(k + std::size_t(round)) % programs.size()];
            if (fromDisk)
                DropFromPageCache(path);
            program.Runs.push_back(Time(program.Command, path));
        }

    std::printf("%s, median of %d rounds:\n", title, rounds);
    const double anchor = Median(Each(programs[1], &Run::Wall));
    bool agree = true;
    for (const Program& program : programs) {
        const std::vector<double> wall = Each(program, &Run::Wall);
        const double median = Median(wall);
        std::printf("  %-20s wall %6.3f s [%6.3f .. %6.3f]  user %6.3f s  system %6.3f s  %6.0f MiB/s  %5.2fx openssl dgst\n", program.Name,
            median, *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
            Median(Each(program, &Run::User)), Median(Each(program, &Run::System)), mebibytes / median, median / anchor);
        for (const Run& run : program.Runs)
            if (run.Digest != programs[0].Runs[0].Digest) {
                std::printf("  %s gave %s against %s\n", program.Name, run.Digest.c_str(), programs[0].Runs[0].Digest.c_str());
                agree = false;
            }
    }
    return agree;
}

}

int main(int argc, char* argv[])
{
    const qint64 mebibytes = argc > 1 ? std::atoll(argv[1]) : 1024;
    QTemporaryDir folder(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/sha256 bench-XXXXXX") : QString());
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    if (!folder.isValid() || mebibytes <= 0 || rounds < 1) {
        std::fprintf(stderr, "usage: views_sha256_bench [MIB [FOLDER [ROUNDS]]]\n");
        return 2;
    }

    // A name with a blank and Chinese characters, as a package may have.
    const QString path = folder.filePath(QStringLiteral("更新 包.zip"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        QByteArray block(1 << 20, '\0');
        for (qint64 i = 0; i < mebibytes; ++i) {
            QRandomGenerator::global()->generate(block.begin(), block.end());
            if (file.write(block) != block.size())
                return 2;
        }
    }
    const std::string file = QFile::encodeName(path).toStdString();

    std::vector<Program> programs {
        { "zem_sha256", { ZEM_SHA256_EXE } },
        { "openssl dgst -sha256", { "openssl", "dgst", "-sha256", "-r" } },
        { "sha256sum", { "sha256sum", "-b" } },
    };
    std::printf("file: %lld MiB of random bytes in %s\n", static_cast<long long>(mebibytes), file.c_str());
    PrintLoad("before");
    // Once untimed, so that the first pass finds the whole file in the page cache.
    Time(programs[2].Command, file);
    bool agree = Pass("in the page cache", programs, file, rounds, false, double(mebibytes));
    agree = Pass("from the disk", programs, file, rounds, true, double(mebibytes)) && agree;
    PrintLoad("after");
    std::printf("digest: %s\n", programs[0].Runs[0].Digest.c_str());
    return agree ? 0 : 1;
}
