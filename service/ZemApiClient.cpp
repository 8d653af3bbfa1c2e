#include "service/ZemApiClient.h"

#include "service/AesGcm.h"
#include "service/Base64.h"
#include "service/BodyText.h"
#include "service/ContentDisposition.h"
#include "service/FileNames.h"
#include "service/ReplyBody.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace ZEMClient {

namespace {

    constexpr qint64 DownloadBufferSize = 1024 * 1024;

    QString DefaultName()
    {
        return QStringLiteral("download.bin");
    }

    bool IsBlank(const std::optional<QString>& text)
    {
        return !text || text->trimmed().isEmpty();
    }

    int StatusOf(const QNetworkReply& reply)
    {
        return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // The text without every leading and trailing `c`.
    QString TrimEnds(const QString& text, QChar c)
    {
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
        for (QChar& c : lowered)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + 32);
        return lowered.contains(u"json");
    }

    QString SecondsText(std::chrono::milliseconds limit)
    {
        return QString::number(static_cast<double>(limit.count()) / 1000.0);
    }

}

void ReplyDeleter::operator()(QNetworkReply* reply) const
{
    if (!reply)
        return;
    // What is not read by now is not wanted; stop the transfer at once.
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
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
        if (!keyBase64)
            throw std::invalid_argument("there is no key text");
        aesKey = Base64::Decode(*keyBase64);
    } catch (const std::invalid_argument&) {
        std::throw_with_nested(InvalidOperationError(QStringLiteral("AES Key 不是合法 Base64。")));
    }
    if (aesKey.size() != AesGcm::KeySize)
        throw InvalidOperationError(
            QStringLiteral("AES Key 必须解码为 32 字节，当前是 ") + QString::number(aesKey.size()) + QStringLiteral(" 字节。"));

    httpClient = std::make_unique<QNetworkAccessManager>();
    // A proxy from the environment must not reroute sealed requests.
    httpClient->setProxy(QNetworkProxy::NoProxy);
    httpClient->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ZemApiClient::~ZemApiClient()
{
    Dispose();
}

void ZemApiClient::Dispose()
{
    if (!httpClient)
        return;
    QList<QPointer<QNetworkReply>> alive;
    for (const QPointer<QNetworkReply>& reply : std::exchange(m_running, {})) {
        if (!reply)
            continue;
        if (reply->isRunning())
            reply->abort();
        alive.append(reply);
    }
    QNetworkAccessManager* const manager = httpClient.release();
    if (alive.isEmpty()) {
        delete manager;
        return;
    }
    // Qt's network thread may still call back into an aborted reply, and the
    // manager's destructor waits for that thread; so the manager goes only once
    // the last of its replies is gone.
    auto remaining = std::make_shared<qsizetype>(alive.size());
    for (const QPointer<QNetworkReply>& reply : alive)
        QObject::connect(reply.data(), &QObject::destroyed, manager, [manager, remaining] {
            if (--*remaining == 0)
                manager->deleteLater();
        });
}

QCoro::Task<ReplyPtr> ZemApiClient::SendSealedAsync(QString path, QByteArray plaintext, bool headersOnly, std::chrono::milliseconds timeout)
{
    if (!httpClient)
        throw std::logic_error("the service client has been disposed");

    const QByteArray nonce = AesGcm::RandomNonce();
    const QByteArray nonceText = Base64::Encode(nonce);
    const qint64 timestamp = QDateTime::currentSecsSinceEpoch();
    const QByteArray timestampText = QByteArray::number(timestamp);
    const QByteArray associatedData = userAgent.toUtf8() + '|' + timestampText + '|' + nonceText;
    const AesGcm::Sealed sealed = AesGcm::Seal(aesKey, nonce, plaintext, associatedData);
    const SecureEnvelope envelope { QString::fromLatin1(Base64::Encode(sealed.Tag)),
        QString::fromLatin1(Base64::Encode(sealed.Ciphertext)) };
    const QByteArray content = JsonSerializer::Serialize(envelope, jsonOptions);

    QNetworkRequest request(QUrl(baseUrl + path));
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    request.setRawHeader("X-QJ-Timestamp", timestampText);
    request.setRawHeader("X-QJ-Nonce", nonceText);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    // Set by hand so that the wire offers exactly these two; Qt then leaves
    // the body encoded and ReplyBody decodes it.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    m_running.removeIf([](const QPointer<QNetworkReply>& r) { return !r || r->isFinished(); });

    enum class Expired { None, Client, Call };
    Expired expired = Expired::None;
    QTimer clientTimer;
    QTimer callTimer;
    clientTimer.setSingleShot(true);
    callTimer.setSingleShot(true);
    clientTimer.start(m_limits.Client);
    callTimer.start(timeout);

    ReplyPtr reply(httpClient->post(request, content));
    // The reply lives as long as its caller keeps it, not as long as the manager.
    reply->setParent(nullptr);
    // In headers-only mode Qt may hold no more than one buffer of the body.
    reply->setReadBufferSize(headersOnly ? DownloadBufferSize : 0);
    m_running.append(QPointer<QNetworkReply>(reply.get()));

    QNetworkReply* const raw = reply.get();
    QObject::connect(&clientTimer, &QTimer::timeout, raw, [raw, &expired] {
        expired = Expired::Client;
        raw->abort();
    });
    QObject::connect(&callTimer, &QTimer::timeout, raw, [raw, &expired] {
        if (expired == Expired::None)
            expired = Expired::Call;
        raw->abort();
    });

    // From here on nothing of the client is touched: Dispose may have run
    // while the send was pending.
    const std::chrono::milliseconds clientLimit = m_limits.Client;
    if (headersOnly)
        co_await WaitForReplyAsync(
            raw, [raw] { return raw->isFinished() || raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); });
    else
        co_await WaitForReplyAsync(raw, [raw] { return raw->isFinished(); });
    clientTimer.stop();
    callTimer.stop();

    if (expired == Expired::Client)
        throw OperationCanceledError(QStringLiteral("The request was canceled: the client's time limit of ") + SecondsText(clientLimit)
            + QStringLiteral(" s ran out."));
    if (expired == Expired::Call)
        throw OperationCanceledError(
            QStringLiteral("The request was canceled: its time limit of ") + SecondsText(timeout) + QStringLiteral(" s ran out."));
    if (raw->isFinished())
        ThrowIfTransportFailed(*raw);

    const int status = StatusOf(*raw);
    if (status >= 300 && status <= 399) {
        const QString location = QString::fromLatin1(raw->rawHeader("Location"));
        reply.reset();
        throw InvalidOperationError(
            QStringLiteral("请求被服务端重定向或 trap。\nHTTP ") + QString::number(status) + QStringLiteral("\nLocation: ") + location);
    }
    co_return reply;
}

QCoro::Task<QByteArray> ZemApiClient::ReadJsonReplyAsync(QString path, QByteArray plaintext)
{
    ReplyPtr reply = co_await SendSealedAsync(std::move(path), std::move(plaintext), false, m_limits.JsonCall);
    const int status = StatusOf(*reply);
    const QString mediaType = BodyText::MediaType(reply->rawHeader("Content-Type"));
    if (status < 200 || status > 299) {
        const QString body = co_await SafeReadStringAsync(reply.get());
        throw InvalidOperationError(QStringLiteral("HTTP ") + QString::number(status) + u'\n' + body);
    }
    if (!ContainsJson(mediaType)) {
        const QString body = co_await SafeReadStringAsync(reply.get());
        throw InvalidOperationError(QStringLiteral("服务端返回的不是 JSON，疑似 trap 页面。\nContent-Type: ") + mediaType
            + QStringLiteral("\nBody:\n") + TrimBody(body));
    }
    ReplyBody body(reply.get());
    co_return co_await body.ReadAllAsync();
}

QCoro::Task<QString> ZemApiClient::SafeReadStringAsync(QNetworkReply* reply)
{
    QByteArray bytes;
    try {
        ReplyBody body(reply);
        bytes = co_await body.ReadAllAsync();
    } catch (const std::exception&) {
        co_return QString();
    }
    co_return BodyText::Decode(bytes, reply->rawHeader("Content-Type")).value_or(QString());
}

QString ZemApiClient::TrimBody(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return {};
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
    return PostSecureJsonAsync<ListFilesRequest, ListFilesResponse>(
        QStringLiteral("/zem/update-list"), ListFilesRequest { relativePath.value_or(QString()) });
}

QCoro::Task<QString> ZemApiClient::DownloadFileAsync(
    std::optional<QString> relativePath, QString saveDirectory, DownloadProgressReporter reporter)
{
    ReplyPtr reply
        = co_await PostSecureRawAsync(QStringLiteral("/zem/download"), DownloadFileRequest { relativePath }, true, m_limits.DownloadCall);

    const int status = StatusOf(*reply);
    if (status < 200 || status > 299) {
        const QString body = co_await SafeReadStringAsync(reply.get());
        throw InvalidOperationError(QStringLiteral("下载失败 HTTP ") + QString::number(status) + u'\n' + body);
    }

    std::optional<QString> name = GetFileNameFromResponse(*reply);
    if (!name && relativePath) {
        const qsizetype cut = std::max(relativePath->lastIndexOf(u'/'), relativePath->lastIndexOf(u'\\'));
        name = relativePath->sliced(cut + 1);
    }
    const QString fileName = SanitizeFileName(IsBlank(name) ? DefaultName() : *name);

    if (!QDir().mkpath(saveDirectory))
        throw FileSystemError(QStringLiteral("The folder \"") + saveDirectory + QStringLiteral("\" cannot be created."));
    const bool endsWithSeparator = saveDirectory.endsWith(u'/') || saveDirectory.endsWith(QDir::separator());
    const QString fullPath = endsWithSeparator ? QString(saveDirectory + fileName) : QString(saveDirectory + QDir::separator() + fileName);

    ReplyBody body(reply.get());
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 totalBytes = body.IsDecoded() || !length.isValid() ? 0 : length.toLongLong();
    qint64 downloaded = 0;

    QFile file(fullPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("The file \"") + fullPath + QStringLiteral("\" cannot be created: ") + file.errorString());

    QByteArray buffer(DownloadBufferSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = co_await body.ReadAsync(buffer.data(), buffer.size());
        if (read == 0)
            break;
        if (file.write(buffer.constData(), read) != read)
            throw FileSystemError(QStringLiteral("The file \"") + fullPath + QStringLiteral("\" cannot be written: ") + file.errorString());
        downloaded += read;
        if (reporter)
            reporter(DownloadProgressInfo { downloaded, totalBytes });
    }
    if (reporter)
        reporter(DownloadProgressInfo { downloaded, totalBytes });

    if (!file.flush())
        throw FileSystemError(QStringLiteral("The file \"") + fullPath + QStringLiteral("\" cannot be written: ") + file.errorString());
    file.close();
    reply.reset();
    co_return fullPath;
}

std::optional<QString> ZemApiClient::GetFileNameFromResponse(const QNetworkReply& reply)
{
    if (!reply.hasRawHeader("Content-Disposition"))
        return std::nullopt;
    return FileNameFromContentDisposition(reply.rawHeader("Content-Disposition"));
}

std::optional<QString> ZemApiClient::FileNameFromContentDisposition(const QByteArray& fieldValue)
{
    const auto parsed = ParseContentDisposition(fieldValue);
    if (!parsed)
        return std::nullopt;
    if (!IsBlank(parsed->FileNameStar))
        return TrimEnds(*parsed->FileNameStar, u'"');
    if (!IsBlank(parsed->FileName))
        return TrimEnds(*parsed->FileName, u'"');
    return std::nullopt;
}

QString ZemApiClient::SanitizeFileName(const QString& name)
{
    return FileNames::Sanitize(name);
}

}
