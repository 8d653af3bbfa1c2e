// Times the package digest against sha256sum on the same random file, side by
// side in one run. Not part of the test run: build the target
// views_sha256_bench in a Release build and run it with an optional size in
// MiB (1024 when none) and an optional folder for the file.

#include "views/update/Sha256.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString Sha256sum(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("sha256sum"), { QStringLiteral("-b"), path });
    if (!tool.waitForFinished(600000) || tool.exitCode() != 0)
        return QStringLiteral("sha256sum failed");
    return QString::fromLatin1(tool.readAllStandardOutput().left(64));
}

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const qint64 mebibytes = argc > 1 ? QString::fromLocal8Bit(argv[1]).toLongLong() : 1024;
    QTemporaryDir folder(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/sha256-bench-XXXXXX") : QString());
    if (!folder.isValid() || mebibytes <= 0)
        return 2;

    const QString path = folder.filePath(QStringLiteral("package.zip"));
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
    // Once untimed, so both read the file from the page cache.
    Sha256sum(path);

    std::vector<double> ours;
    std::vector<double> tool;
    QString ourDigest;
    QString toolDigest;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        ourDigest = ZEMClient::Views::ComputeSha256Hex(path);
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        timer.restart();
        toolDigest = Sha256sum(path);
        tool.push_back(double(timer.nsecsElapsed()) / 1e9);
    }

    const double ourTime = Median(ours);
    const double toolTime = Median(tool);
    std::printf("file:             %lld MiB of random bytes\n", static_cast<long long>(mebibytes));
    std::printf("ComputeSha256Hex: %.3f s (%.0f MiB/s)  %s\n", ourTime, double(mebibytes) / ourTime, qPrintable(ourDigest));
    std::printf("sha256sum:        %.3f s (%.0f MiB/s)  %s\n", toolTime, double(mebibytes) / toolTime, qPrintable(toolDigest));
    std::printf("ratio:            %.2fx sha256sum (median of 3 rounds)\n", ourTime / toolTime);
    return ourDigest == toolDigest ? 0 : 1;
}
