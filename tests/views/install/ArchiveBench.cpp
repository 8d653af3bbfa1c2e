// Unpacks one large archive the way the mod installation does, side by side
// with `unzip -o -q` of the same archive. Not a test: built on request only
// (target archive_install_bench), in a Release build without sanitizers.
//
//   archive_install_bench WORK_DIR [ROUNDS]
//       builds WORK_DIR/bench.zip (2,000 files, about 200 MB; three in four
//       incompressible, the rest text) unless it is there, then times both
//       extractions ROUNDS times (default 5), alternating which goes first,
//       each into a fresh folder, and prints every round and the medians
#include "ZipBuilder.h"
#include "views/install/ZipExtraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

constexpr int Files = 2000;
constexpr qsizetype FileSize = 130 * 1000;

bool BuildArchive(const QString& path)
{
    ZipBuilder zip;
    QRandomGenerator random(2026);
    for (int i = 0; i < Files; ++i) {
        QByteArray bytes(FileSize, '\0');
        if (i % 4 != 0) {
            random.generate(reinterpret_cast<quint32*>(bytes.data()), reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
        } else {
            static const QByteArray words = "\"patch\": { \"offset\": 4096, \"bytes\": \"90 90 90\" }, // texture atlas entry\n";
            for (qsizetype at = 0; at < bytes.size(); ++at)
                bytes[at] = words[(at + random.bounded(3)) % words.size()];
        }
        zip.File(QStringLiteral("mod/folder %1/file %2.dat").arg(i / 100).arg(i), bytes);
    }
    return zip.WriteTo(path);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeUnzip(const QString& archive, const QString& target)
{
    QElapsedTimer clock;
    clock.start();
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), { QStringLiteral("-o"), QStringLiteral("-q"), archive, QStringLiteral("-d"), target });
    if (!unzip.waitForFinished(600000) || unzip.exitCode() != 0)
        throw std::runtime_error("unzip failed");
    return double(clock.nsecsElapsed()) / 1e9;
}

double TimeOurs(const QString& archive, const QString& target)
{
    QElapsedTimer clock;
    clock.start();
    ZEMClient::Views::ExtractZipToDirectory(archive, target);
    return double(clock.nsecsElapsed()) / 1e9;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: archive_install_bench WORK_DIR [ROUNDS]\n");
        return 2;
    }
    const QDir work(QString::fromLocal8Bit(argv[1]));
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString archive = work.filePath(QStringLiteral("bench.zip"));
    try {
        if (!QFileInfo::exists(archive) && !BuildArchive(archive))
            throw std::runtime_error("the archive cannot be written");
        std::printf("archive: %lld bytes, %d files, %lld bytes unpacked\n", static_cast<long long>(QFileInfo(archive).size()), Files,
            static_cast<long long>(Files * FileSize));
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < rounds; ++round) {
            const QString oursTarget = work.filePath(QStringLiteral("ours"));
            const QString unzipTarget = work.filePath(QStringLiteral("unzip"));
            QDir(oursTarget).removeRecursively();
            QDir(unzipTarget).removeRecursively();
            if (round % 2 == 0) {
                ours.push_back(TimeOurs(archive, oursTarget));
                theirs.push_back(TimeUnzip(archive, unzipTarget));
            } else {
                theirs.push_back(TimeUnzip(archive, unzipTarget));
                ours.push_back(TimeOurs(archive, oursTarget));
            }
            std::printf("round %d: ours %.3f s, unzip %.3f s\n", round + 1, ours.back(), theirs.back());
        }
        std::printf("median: ours %.3f s, unzip %.3f s, ratio %.3f\n", Median(ours), Median(theirs), Median(ours) / Median(theirs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
