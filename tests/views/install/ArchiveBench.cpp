// Unpacks archives the way the installations do, side by side with
// `unzip -o -q` of the same archive, whole process against whole process: each
// extraction runs in a child of its own (ours is this program again, with
// --extract), timed from start to end, with the child's peak memory as GNU
// time reports it (started through /usr/bin/time, so that the child's figure
// owes nothing to this process's own memory). Not a
// test: built on request only (target archive_install_bench), in a Release
// build without sanitizers.
//
//   archive_install_bench WORK_DIR [ROUNDS] [ARCHIVE...]
//       builds the archives in WORK_DIR unless they are there, then times both
//       extractions of each ROUNDS times (default 5), alternating which goes
//       first, each into a fresh folder, and prints every round and the
//       medians. ARCHIVE names some of them (large, small-20000, small-100000;
//       all by default):
//         large          2,000 files of 130 kB, about 200 MB, three in four
//                        incompressible, the rest text
//         small-20000    20,000 files of 4 KiB in 200 folders
//         small-100000   100,000 files of 4 KiB in 1,000 folders
//   archive_install_bench --extract ARCHIVE TARGET
//       the child: one extraction, nothing else
#include "ZipBuilder.h"
#include "views/install/ZipExtraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Shape {
    const char* name;
    int files;
    qsizetype fileSize;
    int filesPerFolder;
};

const Shape Shapes[] = {
    { "large", 2000, 130 * 1000, 100 },
    { "small-20000", 20000, 4096, 100 },
    { "small-100000", 100000, 4096, 100 },
};

QByteArray Content(QRandomGenerator& random, int index, qsizetype size)
{
    QByteArray bytes(size, '\0');
    if (index % 4 != 0) {
        random.generate(reinterpret_cast<quint32*>(bytes.data()), reinterpret_cast<quint32*>(bytes.data() + (size / 4) * 4));
        return bytes;
    }
    static const QByteArray words = "\"patch\": { \"offset\": 4096, \"bytes\": \"90 90 90\" }, // texture atlas entry\n";
    for (qsizetype at = 0; at < bytes.size(); ++at)
        bytes[at] = words[(at + random.bounded(3)) % words.size()];
    return bytes;
}

bool BuildArchive(const Shape& shape, const QString& path)
{
    ZipBuilder zip;
    QRandomGenerator random(2026);
    zip.Folder(QStringLiteral("mod/"));
    for (int i = 0; i < shape.files; ++i) {
        if (i % shape.filesPerFolder == 0)
            zip.Folder(QStringLiteral("mod/folder %1/").arg(i / shape.filesPerFolder));
        zip.File(QStringLiteral("mod/folder %1/file %2.dat").arg(i / shape.filesPerFolder).arg(i), Content(random, i, shape.fileSize));
    }
    return zip.WriteTo(path);
}

struct Run {
    double seconds;
    double peakMiB;
};

// Starts the program, waits for it and gives its time and peak memory.
Run TimeProcess(std::vector<std::string> arguments, const QString& work)
{
    const std::string peakFile = QDir(work).filePath(QStringLiteral("peak.txt")).toStdString();
    arguments.insert(arguments.begin(), { "/usr/bin/time", "-f", "%M", "-o", peakFile });
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    QElapsedTimer clock;
    clock.start();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + arguments[0]);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[6] + " failed");
    long long peakKiB = 0;
    if (std::FILE* file = std::fopen(peakFile.c_str(), "r")) {
        if (std::fscanf(file, "%lld", &peakKiB) != 1)
            peakKiB = 0;
        std::fclose(file);
    }
    return { seconds, double(peakKiB) / 1024.0 };
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Bench(const QDir& work, const Shape& shape, int rounds, const std::string& self)
{
    const QString archive = work.filePath(QString::fromLatin1(shape.name) + QStringLiteral(".zip"));
    if (!QFileInfo::exists(archive) && !BuildArchive(shape, archive))
        throw std::runtime_error("the archive cannot be written");
    std::printf("%s: %lld bytes, %d files, %lld bytes unpacked\n", shape.name, static_cast<long long>(QFileInfo(archive).size()),
        shape.files, static_cast<long long>(shape.files * shape.fileSize));
    const std::string archiveArgument = archive.toStdString();
    const QString oursTarget = work.filePath(QStringLiteral("ours"));
    const QString unzipTarget = work.filePath(QStringLiteral("unzip"));
    const std::vector<std::string> ours { self, "--extract", archiveArgument, oursTarget.toStdString() };
    const std::vector<std::string> unzip { "unzip", "-o", "-q", archiveArgument, "-d", unzipTarget.toStdString() };
    std::vector<Run> oursRuns;
    std::vector<Run> unzipRuns;
    for (int round = 0; round < rounds; ++round) {
        QDir(oursTarget).removeRecursively();
        QDir(unzipTarget).removeRecursively();
        if (round % 2 == 0) {
            oursRuns.push_back(TimeProcess(ours, work.path()));
            unzipRuns.push_back(TimeProcess(unzip, work.path()));
        } else {
            unzipRuns.push_back(TimeProcess(unzip, work.path()));
            oursRuns.push_back(TimeProcess(ours, work.path()));
        }
        std::printf("  round %d: ours %.3f s %.1f MiB, unzip %.3f s %.1f MiB\n", round + 1, oursRuns.back().seconds,
            oursRuns.back().peakMiB, unzipRuns.back().seconds, unzipRuns.back().peakMiB);
        std::fflush(stdout);
    }
    const auto median = [](const std::vector<Run>& runs, double Run::*field) {
        std::vector<double> values;
        for (const Run& run : runs)
            values.push_back(run.*field);
        return Median(values);
    };
    const double oursTime = median(oursRuns, &Run::seconds);
    const double unzipTime = median(unzipRuns, &Run::seconds);
    std::printf("  median: ours %.3f s %.1f MiB, unzip %.3f s %.1f MiB, time ratio %.3f\n", oursTime, median(oursRuns, &Run::peakMiB),
        unzipTime, median(unzipRuns, &Run::peakMiB), oursTime / unzipTime);
    QDir(oursTarget).removeRecursively();
    QDir(unzipTarget).removeRecursively();
}

}

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        try {
            ZEMClient::Views::ExtractZipToDirectory(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: archive_install_bench WORK_DIR [ROUNDS] [ARCHIVE...]\n");
        return 2;
    }
    const QDir work(QString::fromLocal8Bit(argv[1]));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::string> wanted(argv + std::min(argc, 3), argv + argc);
    try {
        for (const Shape& shape : Shapes)
            if (wanted.empty() || std::find(wanted.begin(), wanted.end(), shape.name) != wanted.end())
                Bench(work, shape, rounds, QCoreApplication::applicationFilePath().toStdString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
