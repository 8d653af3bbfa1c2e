/*
 * Client for the service's sealed requests. Each request record is encrypted with AES-GCM under
 * the key given at construction and sent as a JSON envelope, with timestamp and nonce headers that
 * also form the associated data. SendSealedAsync sends it under two cancelling timers and rejects
 * 3xx replies. ReadJsonReplyAsync checks the status and media type, then reads the whole capped
 * body. DownloadFileAsync streams a body into a locked file named from Content-Disposition or the
 * requested path. After Dispose, any new send throws.
 */
#include "service/ZemApiClient.h"

#include "service/AesGcm.h"
#include "service/Base64.h"
#include "service/BodyText.h"
#include "service/ContentDisposition.h"
#include "service/FileNames.h"
#include "service/ReplyBody.h"

#include "service/CurlMulti.h"

#include "platform/FileLock.h"
#include "text/Blank.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace ZEMClient {

namespace {

    // One read per download piece is 1 MiB, and the stream buffer holds two of them.
    constexpr qint64 DownloadBufferSize = 1024 * 1024;

    QString DefaultName()
    {
        return QStringLiteral("download.bin");
    }

    // Shows the path with the platform's separators, inside Chinese quotation marks.
    QString Quoted(const QString& path)
    {
        return QStringLiteral("“") + QDir::toNativeSeparators(path) + QStringLiteral("”");
    }

    // The text without every leading and trailing `c`.
    QString TrimEnds(const QString& text, QChar c)
    {
        // For example, "\"a.txt\"" with c as '"' gives a.txt, and a text made only of c gives an
        // empty string.
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && text[start] == c)
            ++start;
        while (end > start && text[end - 1] == c)
            --end;
        return text.sliced(start, end - start);
    }

    bool ContainsJson(const QString& mediaType)
    {
        // Ordinal, ASCII case only: no Unicode folding may turn another letter into "j".
        QString lowered = mediaType;
        // For example, "application/problem+JSON" lowers to a text that contains "json" and passes
        // the check.
        for (QChar& c : lowered)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        return lowered.contains(u"json");
    }

    QString SecondsText(std::chrono::milliseconds limit)
    {
        // For example, 30000 ms gives "30" and 1500 ms gives "1.5".
        return QString::number(static_cast<double>(limit.count()) / 1000.0);
    }

}

ZemApiClient::ZemApiClient(
    const QString& baseUrlText, const std::optional<QString>& keyBase64, const QString& userAgentText, TimeLimits limits)
    : userAgent(userAgentText)
    , m_limits(limits)
{
    baseUrl = baseUrlText;
    while (baseUrl.endsWith(u'/'))
        baseUrl.chop(1);

    try {
        // An absent key takes the same error path as bad Base64, with the inner exception nested
        // in the error.
        if (!keyBase64)
            throw std::invalid_argument("there is no key text");
        aesKey = Base64::Decode(*keyBase64);
    } catch (const std::invalid_argument&) {
        std::throw_with_nested(InvalidOperationError(QStringLiteral("AES Key 不是合法 Base64。")));
    }
    // The decoded key must be exactly AesGcm::KeySize bytes long; the message states 32.
    if (aesKey.size() != AesGcm::KeySize)
        throw InvalidOperationError(
            QStringLiteral("AES Key 必须解码为 32 字节，当前是 ") + QString::number(aesKey.size()) + QStringLiteral(" 字节。"));

    // Created last, so a constructor that throws leaves no multi handle behind.
    httpClient = std::make_unique<CurlMulti>();
}

ZemApiClient::~ZemApiClient()
{
    Dispose();
}

void ZemApiClient::Dispose()
{
    // The multi handle cancels every transfer still on it as it goes; the
    // replies stay with their owners, who see the cancellation.
    httpClient.reset();
}

QCoro::Task<ReplyPtr> ZemApiClient::SendSealedAsync(QString path, QByteArray plaintext, bool headersOnly, std::chrono::milliseconds timeout)
{
    // A send after Dispose is refused before anything is encrypted.
    if (!httpClient)
        throw std::logic_error("the service client has been disposed");

    const QByteArray nonce = AesGcm::RandomNonce();
    const QByteArray nonceText = Base64::Encode(nonce);
    const qint64 timestamp = QDateTime::currentSecsSinceEpoch();
    const QByteArray timestampText = QByteArray::number(timestamp);
    // The associated data is "agent|timestamp|nonce". The same timestamp and nonce text go out as
    // headers below, so both sides must use the same strings.
    const QByteArray associatedData = userAgent.toUtf8() + '|' + timestampText + '|' + nonceText;
    const AesGcm::Sealed sealed = AesGcm::Seal(aesKey, nonce, plaintext, associatedData);
    const SecureEnvelope envelope { QString::fromLatin1(Base64::Encode(sealed.Tag)),
        QString::fromLatin1(Base64::Encode(sealed.Ciphertext)) };

    HttpRequest request;
    request.Url = QUrl(baseUrl + path).toEncoded();
    request.Body = JsonSerializer::Serialize(envelope, jsonOptions);
    // Exactly these, after Host; Accept-Encoding offers only what ReplyBody decodes.
    request.Headers = {
        { "User-Agent", userAgent.toUtf8() },
        { "X-QJ-Timestamp", timestampText },
        { "X-QJ-Nonce", nonceText },
        { "Content-Type", "application/json; charset=utf-8" },
        { "Content-Length", QByteArray::number(request.Body.size()) },
        { "Accept-Encoding", "gzip, deflate" },
    };
    // A streamed request completes its wait at the headers and leaves the body in the reply for
    // ReplyBody to read.
    request.Streamed = headersOnly;
    // Room for two reads: a writer that is behind then finds a whole read
    // waiting but where the ring wraps, and writes few and large chunks.
    request.StreamBuffer = 2 * DownloadBufferSize;
    request.MaxBody = MaxReplyBodyBytes;
    // Only downloads get an idle limit.
    if (headersOnly)
        request.IdleLimit = m_limits.DownloadIdle;

    // There are two limits, one for the client and one for this call. Whichever fires first
    // cancels the reply with its own message, and both are stopped once the wait ends.
    QTimer clientTimer;
    QTimer callTimer;
    clientTimer.setSingleShot(true);
    callTimer.setSingleShot(true);
    clientTimer.start(m_limits.Client);
    callTimer.start(timeout);

    ReplyPtr reply = std::make_unique<HttpReply>(*httpClient, std::move(request));
    HttpReply* const raw = reply.get();
    const QString clientExpired
        = QStringLiteral("请求已取消：超过了客户端 ") + SecondsText(m_limits.Client) + QStringLiteral(" 秒的时限。");
    const QString callExpired = QStringLiteral("请求已取消：超过了本次请求 ") + SecondsText(timeout) + QStringLiteral(" 秒的时限。");
    QObject::connect(&clientTimer, &QTimer::timeout, &clientTimer, [raw, clientExpired] { raw->Cancel(clientExpired); });
    QObject::connect(&callTimer, &QTimer::timeout, &callTimer, [raw, callExpired] { raw->Cancel(callExpired); });

    // From here on nothing of the client is touched: Dispose may have run
    // while the send was pending.
    if (headersOnly)
        co_await raw->WaitAsync([raw] { return raw->HeadersIn() || raw->IsFinished(); });
    else
        co_await raw->WaitAsync([raw] { return raw->IsFinished(); });
    clientTimer.stop();
    callTimer.stop();

    // A streamed body that broke off is the reader's to report, after the
    // bytes that did arrive.
    if (!headersOnly || !raw->HeadersIn())
        raw->ThrowIfFailed();

    const int status = raw->Status();
    // Any 3xx reply is refused. The reply is released first, and the Location header is shown in
    // the error.
    if (status >= 300 && status <= 399) {
        const QString location = QString::fromLatin1(raw->RawHeader("Location"));
        reply.reset();
        throw InvalidOperationError(
            QStringLiteral("请求被服务端重定向或 trap。\nHTTP ") + QString::number(status) + QStringLiteral("\nLocation: ") + location);
    }
    co_return reply;
}

QCoro::Task<QByteArray> ZemApiClient::ReadJsonReplyAsync(QString path, QByteArray plaintext)
{
    // Not streamed, so the whole body has arrived when this returns, under the JsonCall limit.
    ReplyPtr reply = co_await SendSealedAsync(std::move(path), std::move(plaintext), false, m_limits.JsonCall);
    const int status = reply->Status();
    const QString mediaType = BodyText::MediaType(reply->RawHeader("Content-Type"));
    // A non-2xx status becomes an error that carries the body text, read on a best-effort basis.
    if (status < 200 || status > 299) {
        const QString body = co_await SafeReadStringAsync(reply.get());
        throw InvalidOperationError(QStringLiteral("HTTP ") + QString::number(status) + u'\n' + body);
    }
    // A 2xx reply whose media type has no "json" is treated as a trap page and reported with at
    // most 1000 units of its body.
    if (!ContainsJson(mediaType)) {
        const QString body = co_await SafeReadStringAsync(reply.get());
        throw InvalidOperationError(QStringLiteral("服务端返回的不是 JSON，疑似 trap 页面。\nContent-Type: ") + mediaType
            + QStringLiteral("\nBody:\n") + TrimBody(body));
    }
    ReplyBody body(reply.get());
    // The decoded body is capped at MaxReplyBodyBytes.
    co_return co_await body.ReadAllAsync(MaxReplyBodyBytes);
}

QCoro::Task<QString> ZemApiClient::SafeReadStringAsync(HttpReply* reply)
{
    QByteArray bytes;
    // Best effort: any read failure gives an empty text, except a body over the cap, which is
    // rethrown. A body that cannot be decoded as text also gives empty.
    try {
        ReplyBody body(reply);
        bytes = co_await body.ReadAllAsync(MaxReplyBodyBytes);
    } catch (const ReplyTooLargeError&) {
        throw;
    } catch (const std::exception&) {
        co_return QString();
    }
    co_return BodyText::Decode(bytes, reply->RawHeader("Content-Type")).value_or(QString());
}

QString ZemApiClient::TrimBody(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return {};
    // For example, a 1500-unit text keeps its first 1000 units and gains "\n..." at the end.
    if (text->size() <= 1000)
        return *text;
    return text->first(1000) + QStringLiteral("\n...");
}

QCoro::Task<CheckResponse> ZemApiClient::CheckAsync(std::optional<QString> clientVersion)
{
    return PostSecureJsonAsync<CheckRequest, CheckResponse>(QStringLiteral("/check"), CheckRequest { std::move(clientVersion) });
}

QCoro::Task<UpdateCheckResponse> ZemApiClient::CheckUpdateAsync(std::optional<QString> clientVersion)
{
    return PostSecureJsonAsync<UpdateCheckRequest, UpdateCheckResponse>(
        QStringLiteral("/zem/update-check"), UpdateCheckRequest { std::move(clientVersion) });
}

QCoro::Task<NotificationResponse> ZemApiClient::GetNotificationAsync(std::optional<QString> clientVersion)
{
    return PostSecureJsonAsync<NotificationRequest, NotificationResponse>(
        QStringLiteral("/zem/notification"), NotificationRequest { std::move(clientVersion) });
}

QCoro::Task<ListFilesResponse> ZemApiClient::ListFilesAsync(std::optional<QString> relativePath)
{
    // An absent path is sent here as an empty string, while the other requests pass their optional
    // on as given.
    return PostSecureJsonAsync<ListFilesRequest, ListFilesResponse>(
        QStringLiteral("/zem/update-list"), ListFilesRequest { relativePath.value_or(QString()) });
}

QCoro::Task<QString> ZemApiClient::DownloadFileAsync(
    std::optional<QString> relativePath, QString saveDirectory, DownloadProgressReporter reporter)
{
#ifndef Q_OS_WIN
    // Qt writes a name as UTF-8 here: a folder whose name holds other bytes
    // (one named in another code page, which reaches Qt as unpaired
    // surrogates) would come out as a folder of another name.
    if (!saveDirectory.isValidUtf16())
        throw FileSystemError(QStringLiteral("文件夹") + Quoted(QFile::decodeName(QFile::encodeName(saveDirectory)))
            + QStringLiteral("的名称不是 UTF-8 文字，无法在其中保存下载的文件。"));
#endif
    ReplyPtr reply
        = co_await PostSecureRawAsync(QStringLiteral("/zem/download"), DownloadFileRequest { relativePath }, true, m_limits.DownloadCall);

    const int status = reply->Status();
    // The error body is read only when the status is outside 2xx; otherwise the body is the file
    // itself.
    if (status < 200 || status > 299) {
        const QString body = co_await SafeReadStringAsync(reply.get());
        throw InvalidOperationError(QStringLiteral("下载失败 HTTP ") + QString::number(status) + u'\n' + body);
    }

    std::optional<QString> name = GetFileNameFromResponse(*reply);
    if (!name && relativePath) {
        // Falls back to the last segment after '/' or '\'. For example, "a/b\\c.zip" gives c.zip.
        // With no separator, cut is -1 and the whole path is used.
        const qsizetype cut = std::max(relativePath->lastIndexOf(u'/'), relativePath->lastIndexOf(u'\\'));
        name = relativePath->sliced(cut + 1);
    }
    // A blank or missing name becomes download.bin before sanitizing.
    const QString fileName = SanitizeFileName(Text::IsBlank(name) ? DefaultName() : *name);

    if (!QDir().mkpath(saveDirectory))
        throw FileSystemError(QStringLiteral("无法创建文件夹") + Quoted(saveDirectory) + QStringLiteral("。"));
    // Avoids a doubled separator when the folder already ends with one.
    const bool endsWithSeparator = saveDirectory.endsWith(u'/') || saveDirectory.endsWith(QDir::separator());
    const QString fullPath = endsWithSeparator ? QString(saveDirectory + fileName) : QString(saveDirectory + QDir::separator() + fileName);

    ReplyBody body(reply.get());
    const std::optional<qint64> length = reply->ContentLength();
    // Content-Length counts encoded bytes, so a decoded body or a missing length gives 0 and
    // Percent reports 0.
    const qint64 totalBytes = body.IsDecoded() || !length ? 0 : *length;
    qint64 downloaded = 0;

    QFile file(fullPath);
    // Unbuffered: every piece goes to the system as it is, never through a copy.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        throw FileSystemError(QStringLiteral("无法创建文件") + Quoted(fullPath) + QStringLiteral("：") + file.errorString());
    // Taken before the file is cut, so the download already writing it keeps its bytes.
    // Held for this download alone until the file closes: a second download
    // into the same file fails instead of mixing its bytes into it.
    if (!Platform::LockForWriting(file.handle()))
        throw FileSystemError(QStringLiteral("文件") + Quoted(fullPath) + QStringLiteral("正在被另一个下载写入，无法同时下载到这里。"));
    // The file is cut only after the lock is held.
    if (!file.resize(0))
        throw FileSystemError(QStringLiteral("无法写入文件") + Quoted(fullPath) + QStringLiteral("：") + file.errorString());

    // Each piece is written from the reply's ring, where it arrived: the copy
    // out of curl's buffer is the only one of ours.
    for (;;) {
        // Each piece is valid only until the next read, so it is written before the loop asks
        // again.
        const QByteArrayView piece = co_await body.ReadAsync(DownloadBufferSize);
        if (piece.isEmpty())
            break;
        if (file.write(piece.data(), piece.size()) != piece.size())
            throw FileSystemError(QStringLiteral("无法写入文件") + Quoted(fullPath) + QStringLiteral("：") + file.errorString());
        downloaded += piece.size();
        if (reporter)
            reporter(DownloadProgressInfo { downloaded, totalBytes });
    }
    // A final report is made even for an empty body, so the reporter is always called at least
    // once.
    if (reporter)
        reporter(DownloadProgressInfo { downloaded, totalBytes });

    // The flush result is checked so that a late write error still fails the download.
    if (!file.flush())
        throw FileSystemError(QStringLiteral("无法写入文件") + Quoted(fullPath) + QStringLiteral("：") + file.errorString());
    file.close();
    // The reply is released only after the file has closed.
    reply.reset();
    co_return fullPath;
}

std::optional<QString> ZemApiClient::GetFileNameFromResponse(const HttpReply& reply)
{
    const std::optional<QByteArray> value = reply.Header("Content-Disposition");
    if (!value)
        return std::nullopt;
    return FileNameFromContentDisposition(*value);
}

std::optional<QString> ZemApiClient::FileNameFromContentDisposition(const QByteArray& fieldValue)
{
    const auto parsed = ParseContentDisposition(fieldValue);
    if (!parsed)
        return std::nullopt;
    // filename* is preferred over filename, and surrounding quotes are trimmed from whichever is
    // used.
    if (!Text::IsBlank(parsed->FileNameStar))
        return TrimEnds(*parsed->FileNameStar, u'"');
    if (!Text::IsBlank(parsed->FileName))
        return TrimEnds(*parsed->FileName, u'"');
    return std::nullopt;
}

QString ZemApiClient::SanitizeFileName(const QString& name)
{
    return FileNames::Sanitize(name);
}

}
