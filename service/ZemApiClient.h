#pragma once

#include "service/Errors.h"
#include "service/HttpReply.h"
#include "service/JsonSerializer.h"
#include "service/Records.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ZEMClient {

class CurlMulti;

// Releasing a reply stops what is left of its transfer.
using ReplyPtr = std::unique_ptr<HttpReply>;

// Takes each progress report of a download; may keep it.
using DownloadProgressReporter = std::function<void(const DownloadProgressInfo&)>;

// How long a send of ZemApiClient may take. The program uses the defaults;
// tests shorten them to prove what each limit covers.
struct ZemApiTimeLimits {
    // From the start of a send until it completes (whole body, or headers only).
    std::chrono::milliseconds Client { std::chrono::seconds(60) };
    // The per-call timers of the four JSON calls and of the download.
    std::chrono::milliseconds JsonCall { std::chrono::seconds(60) };
    std::chrono::milliseconds DownloadCall { std::chrono::seconds(600) };
    // A download body that brings no byte for this long ends as a time-out;
    // a slow one goes on.
    std::chrono::seconds DownloadIdle { 60 };
};

// The program's only way to the service. Every request is one record, sealed
// with AES-256-GCM under the client key and posted as a two-member envelope;
// replies come back as plain JSON, or as the raw file of a download. One
// client serves one user command and runs on the thread that made it; its
// continuations resume on that thread's event loop.
class ZemApiClient final {
public:
    using TimeLimits = ZemApiTimeLimits;

    // Fails with InvalidOperationError when the key text is missing or not
    // Base64 (the decoder's failure nested inside), or does not decode to 32 bytes.
    ZemApiClient(const QString& baseUrl, const std::optional<QString>& keyBase64, const QString& userAgent, TimeLimits limits = {});
    ~ZemApiClient();
    ZemApiClient(const ZemApiClient&) = delete;
    ZemApiClient& operator=(const ZemApiClient&) = delete;

    QCoro::Task<CheckResponse> CheckAsync(std::optional<QString> clientVersion);
    QCoro::Task<UpdateCheckResponse> CheckUpdateAsync(std::optional<QString> clientVersion);
    QCoro::Task<NotificationResponse> GetNotificationAsync(std::optional<QString> clientVersion);
    QCoro::Task<ListFilesResponse> ListFilesAsync(std::optional<QString> relativePath);

    // Streams one file of the service's tree into saveDirectory (made when
    // missing) and gives the saved file's full path. A report follows every
    // chunk written and one more comes at the end.
    QCoro::Task<QString> DownloadFileAsync(
        std::optional<QString> relativePath, QString saveDirectory, DownloadProgressReporter reporter = {});

    // Aborts what still runs on this client and releases its connections. A
    // second call does nothing.
    void Dispose();

    // The layout every request record and envelope is written in.
    static constexpr JsonWriter::Layout jsonOptions = JsonWriter::Layout::Compact;

    // Seals the record and posts it; the reply belongs to the caller. In
    // headers-only mode the send completes once the status line and headers are
    // in, and the body is left to be read as a stream.
    template <WireRecord TRequest>
    QCoro::Task<ReplyPtr> PostSecureRawAsync(QString path, const TRequest& request, bool headersOnly, std::chrono::milliseconds timeout)
    {
        return SendSealedAsync(std::move(path), JsonSerializer::Serialize(request, jsonOptions), headersOnly, timeout);
    }

    // Posts the record and reads the reply record, never absent.
    template <WireRecord TRequest, WireRecord TResponse> QCoro::Task<TResponse> PostSecureJsonAsync(QString path, TRequest request)
    {
        const QByteArray body = co_await ReadJsonReplyAsync(std::move(path), JsonSerializer::Serialize(request, jsonOptions));
        std::optional<TResponse> record = JsonSerializer::Deserialize<TResponse>(body);
        if (!record)
            throw InvalidOperationError(QStringLiteral("JSON 解析失败：响应为空。"));
        co_return std::move(*record);
    }

    // The most a JSON reply or an error body may hold once decoded, well
    // above the largest listing the service sends.
    static constexpr qint64 MaxReplyBodyBytes = 16 * 1024 * 1024;

    // The rest of the reply's body as text; the empty text on any failure
    // but a body above MaxReplyBodyBytes, which fails as the HTTP layer's.
    static QCoro::Task<QString> SafeReadStringAsync(HttpReply* reply);

    // At most 1000 UTF-16 code units, then "\n..." when there were more.
    static QString TrimBody(const std::optional<QString>& text);

    // The download's name as the reply's Content-Disposition gives it.
    static std::optional<QString> GetFileNameFromResponse(const HttpReply& reply);
    // The same from the header's value alone.
    static std::optional<QString> FileNameFromContentDisposition(const QByteArray& fieldValue);
    // A name that is safe as one file directly inside the save folder.
    static QString SanitizeFileName(const QString& name);

    const QString& BaseUrl() const { return baseUrl; }

private:
    QCoro::Task<ReplyPtr> SendSealedAsync(QString path, QByteArray plaintext, bool headersOnly, std::chrono::milliseconds timeout);
    QCoro::Task<QByteArray> ReadJsonReplyAsync(QString path, QByteArray plaintext);

    std::unique_ptr<CurlMulti> httpClient;
    QByteArray aesKey;
    QString userAgent;
    QString baseUrl;
    TimeLimits m_limits;
};

}
