#include "service/HttpReply.h"

#include "service/CurlMulti.h"
#include "service/Errors.h"
#include "service/TransportFailureText.h"

#include <QTimer>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ZEMClient {

namespace {

    // Curl hands a streamed body on in pieces of at most this size.
    constexpr long ReceiveBufferSize = 256 * 1024;

    QString MiBText(qint64 bytes)
    {
        return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0));
    }

    QByteArray Trimmed(QByteArrayView text)
    {
        return text.trimmed().toByteArray();
    }

}

class HttpReply::Change final {
public:
    explicit Change(std::shared_ptr<Waiter> waiter)
        : m_waiter(std::move(waiter))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_waiter->Handle = handle; }
    void await_resume() const noexcept { }

private:
    std::shared_ptr<Waiter> m_waiter;
};

HttpReply::HttpReply(CurlMulti& multi, HttpRequest request)
    : m_multi(&multi)
    , m_easy(curl_easy_init())
    , m_request(std::move(request))
    , m_waiter(std::make_shared<Waiter>())
{
    if (!m_easy)
        throw std::runtime_error("libcurl cannot make a transfer");

    for (const auto& [name, value] : m_request.Headers)
        m_headerList = curl_slist_append(m_headerList, QByteArray(name + ": " + value).constData());
    // Curl's own defaults; an empty value removes the header.
    m_headerList = curl_slist_append(m_headerList, "Accept:");
    m_headerList = curl_slist_append(m_headerList, "Expect:");

    CURL* const e = m_easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_URL, m_request.Url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // No proxy, whatever the environment says.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // A connection of its own that closes after the reply: curl resends a
    // request only on a reused connection that turned out dead, so this
    // request goes out exactly once.
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // The body is decoded by our own decoder, and only the codings we offer.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_request.Body.constData());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request.Body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpReply::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpReply::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText);
    if (m_request.Streamed) {
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
        // Curl hands over at most CURL_MAX_WRITE_SIZE at a time, so an empty
        // ring always has room for the next piece.
        m_body.resize(std::max<qint64>(m_request.StreamBuffer, CURL_MAX_WRITE_SIZE));
    }
    if (m_request.IdleLimit) {
        // Less than one byte a second over the whole limit: nothing came.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_request.IdleLimit->count()));
    }
    try {
        m_multi->Attach(*this, m_easy);
    } catch (...) {
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headerList);
        throw;
    }
}

HttpReply::~HttpReply()
{
    m_waiter->Handle = {};
    if (m_multi)
        m_multi->Detach(*this, m_easy);
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
}

std::optional<QByteArray> HttpReply::Header(QByteArrayView name) const
{
    for (const auto& [key, value] : m_headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

std::optional<qint64> HttpReply::ContentLength() const
{
    const std::optional<QByteArray> text = Header("Content-Length");
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 length = text->toLongLong(&ok);
    return ok && length >= 0 ? std::optional<qint64>(length) : std::nullopt;
}

QByteArrayView HttpReply::Peek() const
{
    const qint64 contiguous = std::min(m_unread, m_body.size() - m_start);
    return QByteArrayView(m_body.constData() + m_start, contiguous);
}

void HttpReply::Consume(qint64 count)
{
    if (count <= 0)
        return;
    m_unread -= count;
    m_start += count;
    if (m_start == m_body.size() || m_unread == 0) {
        m_start = 0;
        if (!m_request.Streamed)
            m_body.resize(0);
    }
    // Half the ring free before the transfer goes on, so that it does not
    // stop again after every piece curl hands over.
    if (m_receivePaused && m_multi && m_body.size() - m_unread >= m_body.size() / 2) {
        m_receivePaused = false;
        // May hand over what curl held back at once, through OnBody.
        curl_easy_pause(m_easy, CURLPAUSE_CONT);
        m_multi->Kick();
    }
}

void HttpReply::Pull()
{
    // Curl reads one piece per call on a plain connection; the bound on the
    // buffer ends the loop at the latest.
    while (m_multi && m_ending == Ending::Running && !m_receivePaused && m_headersIn) {
        const qint64 before = BytesAvailable();
        m_multi->Pull(m_easy);
        if (BytesAvailable() == before)
            break;
    }
}

void HttpReply::ThrowIfFailed() const
{
    if (m_ending == Ending::Canceled)
        throw OperationCanceledError(m_failure);
    if (m_ending == Ending::Failed)
        throw HttpRequestError(m_failure);
}

void HttpReply::Cancel(const QString& message)
{
    if (m_ending != Ending::Running)
        return;
    if (m_multi)
        m_multi->Detach(*this, m_easy);
    Detached(message);
}

QCoro::Task<> HttpReply::WaitAsync(std::function<bool()> condition)
{
    while (!condition())
        co_await Change(m_waiter);
}

void HttpReply::Detached(const QString& message)
{
    m_multi = nullptr;
    m_ending = Ending::Canceled;
    m_failure = message;
    Notify();
}

void HttpReply::Finished(CURLcode result)
{
    m_multi = nullptr;
    if (result == CURLE_OK) {
        m_ending = Ending::Completed;
    } else if (m_tooLarge) {
        m_ending = Ending::Failed;
        m_failure = QStringLiteral("服务端的回复超过 ") + MiBText(m_request.MaxBody) + QStringLiteral(" MiB，已停止接收。");
    } else if (result == CURLE_OPERATION_TIMEDOUT && m_request.IdleLimit && m_headersIn) {
        m_ending = Ending::Canceled;
        m_failure = QStringLiteral("下载已停止：服务端 ") + QString::number(m_request.IdleLimit->count())
            + QStringLiteral(" 秒没有发来任何数据。");
    } else {
        m_ending = Ending::Failed;
        CurlFailure failure { result, 0, false, QString::fromUtf8(m_errorText) };
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &failure.OsError);
        curl_off_t connectTime = 0;
        curl_easy_getinfo(m_easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        failure.Connected = connectTime > 0;
        m_failure = TransportFailureText(failure);
    }
    Notify();
}

void HttpReply::Notify()
{
    if (!m_waiter->Handle || m_waiter->Posted)
        return;
    m_waiter->Posted = true;
    // Never resumed from inside curl: the waiting code may call into curl again.
    QTimer::singleShot(0, [waiter = m_waiter] {
        waiter->Posted = false;
        if (const std::coroutine_handle<> handle = std::exchange(waiter->Handle, {}))
            handle.resume();
    });
}

size_t HttpReply::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto* reply = static_cast<HttpReply*>(self);
    const size_t length = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(length));
    if (line.startsWith("HTTP/")) {
        // A new status line: an interim reply's headers are not this reply's.
        reply->m_headers.clear();
        const QByteArrayView rest = line.sliced(line.indexOf(' ') + 1);
        reply->m_status = Trimmed(rest.first(std::min<qsizetype>(3, rest.size()))).toInt();
    } else if (Trimmed(line).isEmpty()) {
        if (reply->m_status >= 200 && !reply->m_headersIn) {
            reply->m_headersIn = true;
            reply->Notify();
        }
    } else if ((line.startsWith(' ') || line.startsWith('\t')) && !reply->m_headers.isEmpty()) {
        reply->m_headers.last().second += ' ' + Trimmed(line);
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        reply->m_headers.append({ Trimmed(line.first(colon)), Trimmed(line.sliced(colon + 1)) });
    }
    return length;
}

size_t HttpReply::OnBody(char* data, size_t size, size_t count, void* self)
{
    auto* reply = static_cast<HttpReply*>(self);
    const auto length = static_cast<qint64>(size * count);
    if (reply->m_request.Streamed) {
        // The reader is behind: hold the transfer, and TCP holds the sender.
        if (!reply->Keep(data, length)) {
            reply->m_receivePaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
    } else if (reply->m_unread + length > reply->m_request.MaxBody) {
        reply->m_tooLarge = true;
        return 0;
    } else {
        reply->m_body.append(data, length);
        reply->m_unread += length;
    }
    reply->Notify();
    return static_cast<size_t>(length);
}

bool HttpReply::Keep(const char* data, qint64 length)
{
    const qint64 capacity = m_body.size();
    if (capacity - m_unread < length)
        return false;
    const qint64 end = (m_start + m_unread) % capacity;
    const qint64 first = std::min(length, capacity - end);
    std::memcpy(m_body.data() + end, data, static_cast<size_t>(first));
    std::memcpy(m_body.data(), data + first, static_cast<size_t>(length - first));
    m_unread += length;
    return true;
}

}
