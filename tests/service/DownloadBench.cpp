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
#include "service/AesGcm.h"
#include "service/Base64.h"
#include "service/JsonSerializer.h"
#include "service/ZemApiClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace ZEMClient;

namespace {

const QString UserAgent = QStringLiteral("ZEMClient/Emberline");

int Seal(const QString& key, const QString& relativePath, const QString& bodyFile)
{
    const QByteArray aesKey = Base64::Decode(key);
    const QByteArray nonce = AesGcm::RandomNonce();
    const QByteArray nonceText = Base64::Encode(nonce);
    const QByteArray timestamp = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    const QByteArray plaintext = JsonSerializer::Serialize(DownloadFileRequest { relativePath });
    const QByteArray associatedData = UserAgent.toUtf8() + '|' + timestamp + '|' + nonceText;
    const auto sealed = AesGcm::Seal(aesKey, nonce, plaintext, associatedData);
    QFile out(bodyFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    out.write(JsonSerializer::Serialize(
        SecureEnvelope { QString::fromLatin1(Base64::Encode(sealed.Tag)), QString::fromLatin1(Base64::Encode(sealed.Ciphertext)) }));
    std::printf("User-Agent: %s\nX-QJ-Timestamp: %s\nX-QJ-Nonce: %s\n", UserAgent.toUtf8().constData(), timestamp.constData(),
        nonceText.constData());
    return 0;
}

long PeakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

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

}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 5 && args[1] == u"seal")
        return Seal(args[2], args[3], args[4]);
    if (args.size() < 6 || args.size() > 7 || args[1] != u"fetch") {
        std::fprintf(stderr,
            "usage: service_download_bench fetch BASE_URL KEY RELATIVE_PATH SAVE_DIR [PAUSE_MS] | seal KEY RELATIVE_PATH BODY_FILE\n");
        return 2;
    }
    const int pauseMs = args.size() == 7 ? args[6].toInt() : 0;
    int exitCode = 1;
    QTimer::singleShot(0, [&] { Fetch(args[2], args[3], args[4], args[5], pauseMs, exitCode); });
    application.exec();
    return exitCode;
}
