// Unpacks archives the way the installations do, side by side with
// `unzip -o -q` and `bsdtar -xf` of the same archive (bsdtar inflates with
// zlib, as we do), whole process against whole process: each extraction runs
// in a child of its own (ours is this program again, with --extract or
// --install-loader), timed from start to end, with the child's peak memory as
// GNU time reports it (started through /usr/bin/time, so that the child's
// figure owes nothing to this process's own memory). Not a test: built on
// request only (target archive_install_bench), in a Release build without
// sanitizers.
//
//   archive_install_bench WORK_DIR [ROUNDS] [ARCHIVE...]
//       builds the archives in WORK_DIR unless they are there, then times
//       every extraction of each ROUNDS times (default 5), the order turning
//       by one each round, each into a fresh folder, and prints every round,
//       the medians and the ranges. ARCHIVE names some of them (all by
//       default):
//         large          2,000 files of 130 kB, about 200 MB, three in four
//                        incompressible, the rest text
//         small-20000    20,000 files of 4 KiB in 200 folders
//         small-100000   100,000 files of 4 KiB in 1,000 folders
//         loader         2,000 files of 20 kB in 40 folders, installed over
//                        a pml that holds an older copy of every one of them
//                        and three mods: the plain unpack into pml that the
//                        install did before ("unpack") against the staged
//                        install up to the moment the window answers again
//                        ("staged"), and with the deletion of the replaced
//                        files that then runs on the thread pool
//                        ("staged+del")
//   archive_install_bench --extract ARCHIVE TARGET
//   archive_install_bench --install-loader ARCHIVE PROGRAM_DIR
//   archive_install_bench --install-loader-and-delete ARCHIVE PROGRAM_DIR
//       the child: one extraction, or one loader install, nothing else
#include "ZipBuilder.h"
#include "views/install/LoaderInstallation.h"
#include "views/install/ZipExtraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    bool loader;
};

const Shape Shapes[] = {
    { "large", 2000, 130 * 1000, 100, false },
    { "small-20000", 20000, 4096, 100, false },
    { "small-100000", 100000, 4096, 100, false },
    { "loader", 2000, 20 * 1000, 50, true },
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

// The archive's path of one file; a loader's files lie at the top of pml.
QString FilePath(const Shape& shape, int index)
{
    return QStringLiteral("%1folder %2/file %3.dat")
        .arg(shape.loader ? QString() : QStringLiteral("mod/"))
        .arg(index / shape.filesPerFolder)
        .arg(index);
}

bool BuildArchive(const Shape& shape, const QString& path)
{
    ZipBuilder zip;
    QRandomGenerator random(2026);
    if (!shape.loader)
        zip.Folder(QStringLiteral("mod/"));
    for (int i = 0; i < shape.files; ++i) {
        if (i % shape.filesPerFolder == 0)
            zip.Folder(FilePath(shape, i).section(u'/', 0, -2) + u'/');
        zip.File(FilePath(shape, i), Content(random, i, shape.fileSize));
    }
    if (shape.loader)
        zip.Folder(QStringLiteral("mods/"));
    return zip.WriteTo(path);
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A pml as an older install left it: every file of the archive with other
// bytes, and three mods of a hundred files.
void WriteOldLoader(const Shape& shape, const QString& pml)
{
    const QByteArray old(shape.fileSize / 2, 'o');
    for (int i = 0; i < shape.files; ++i)
        WriteFile(pml + u'/' + FilePath(shape, i), old);
    for (int mod = 0; mod < 3; ++mod)
        for (int i = 0; i < 100; ++i)
            WriteFile(QStringLiteral("%1/mods/mod %2/file %3.txt").arg(pml).arg(mod).arg(i), "the user's mod");
}

struct Run {
    double seconds;
    double peakMiB;
};

// Starts the program, waits for it and gives its time and peak memory.
Run TimeProcess(std::vector<std::string> arguments, const QString& work)
{
    const std::string peakFile = QDir(work).filePath(QStringLiteral("peak.txt")).toStdString();
    const std::string program = arguments.front();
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
        throw std::runtime_error(program + " failed");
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

// One way of unpacking the archive into a fresh target, and its runs.
struct Tool {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<Run> runs;
};

void Bench(const QDir& work, const Shape& shape, int rounds, const std::string& self)
{
    const QString archive = work.filePath(QString::fromLatin1(shape.name) + QStringLiteral(".zip"));
    if (!QFileInfo::exists(archive) && !BuildArchive(shape, archive))
        throw std::runtime_error("the archive cannot be written");
    std::printf("%s: %lld bytes, %d files, %lld bytes unpacked\n", shape.name, static_cast<long long>(QFileInfo(archive).size()),
        shape.files, static_cast<long long>(shape.files * shape.fileSize));
    const std::string archiveArgument = archive.toStdString();
    // Each tool has a program folder of its own; it unpacks into pml in it,
    // or, for a mod archive, into the folder itself.
    const auto folder = [&](const char* name) { return work.filePath(QString::fromLatin1(name)); };
    const auto into = [&](const char* name) { return (shape.loader ? folder(name) + QStringLiteral("/pml") : folder(name)).toStdString(); };
    std::vector<Tool> tools;
    if (shape.loader) {
        tools.push_back({ "unpack", { self, "--extract", archiveArgument, into("unpack") }, {} });
        tools.push_back({ "staged", { self, "--install-loader", archiveArgument, folder("staged").toStdString() }, {} });
        tools.push_back({ "staged+del", { self, "--install-loader-and-delete", archiveArgument, folder("staged+del").toStdString() }, {} });
    } else {
        tools.push_back({ "ours", { self, "--extract", archiveArgument, into("ours") }, {} });
    }
    tools.push_back({ "unzip", { "unzip", "-o", "-q", archiveArgument, "-d", into("unzip") }, {} });
    tools.push_back({ "bsdtar", { "bsdtar", "-xf", archiveArgument, "-C", into("bsdtar") }, {} });
    for (int round = 0; round < rounds; ++round) {
        for (const Tool& tool : tools) {
            QDir(folder(tool.name)).removeRecursively();
            QDir().mkpath(QString::fromStdString(into(tool.name)));
            if (shape.loader)
                WriteOldLoader(shape, QString::fromStdString(into(tool.name)));
        }
        std::printf("  round %d:", round + 1);
        for (std::size_t i = 0; i < tools.size(); ++i) {
            Tool& tool = tools[(i + std::size_t(round)) % tools.size()];
            tool.runs.push_back(TimeProcess(tool.arguments, work.path()));
            std::printf(" %s %.3f s %.1f MiB;", tool.name, tool.runs.back().seconds, tool.runs.back().peakMiB);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const auto values = [](const Tool& tool, double Run::*field) {
        std::vector<double> all;
        for (const Run& run : tool.runs)
            all.push_back(run.*field);
        return all;
    };
    for (const Tool& tool : tools) {
        const std::vector<double> seconds = values(tool, &Run::seconds);
        std::printf("  %-10s median %.3f s (%.3f to %.3f), %.1f MiB, %.3f of unzip, %.3f of bsdtar\n", tool.name, Median(seconds),
            *std::min_element(seconds.begin(), seconds.end()), *std::max_element(seconds.begin(), seconds.end()),
            Median(values(tool, &Run::peakMiB)), Median(seconds) / Median(values(tools[tools.size() - 2], &Run::seconds)),
            Median(seconds) / Median(values(tools.back(), &Run::seconds)));
    }
    for (const Tool& tool : tools)
        QDir(folder(tool.name)).removeRecursively();
}

}

int main(int argc, char* argv[])
{
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode == "--extract" || mode == "--install-loader" || mode == "--install-loader-and-delete") {
        try {
            const QString archive = QString::fromLocal8Bit(argv[2]);
            const QString target = QString::fromLocal8Bit(argv[3]);
            if (mode == "--extract") {
                ZEMClient::Views::ExtractZipToDirectory(archive, target);
            } else {
                const ZEMClient::Views::InstalledLoader installed = ZEMClient::Views::InstallModLoader(archive, target);
                if (mode == "--install-loader-and-delete")
                    ZEMClient::Views::RemoveLoaderStaging(installed.Staging);
            }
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
