#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <curl/curl.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ZEMClient {

class CurlMulti;

// What one POST puts on the wire. Headers go out in this order, after Host.
struct HttpRequest {
    QByteArray Url;
    QList<std::pair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    // Headers-only mode: the body is handed on as it comes, at most
    // StreamBuffer bytes ahead of the reader; otherwise it is kept whole, up
    // to MaxBody bytes.
    bool Streamed = false;
    qint64 StreamBuffer = 1024 * 1024;
    qint64 MaxBody = 0;
    // A streamed transfer that receives nothing for this long ends as a time-out.
    std::optional<std::chrono::seconds> IdleLimit;
};

// One request and its reply as it comes in, on a fresh connection that
// closes after it. The request is sent once: a connection that closes before
// the reply is a failure, never a reason to send it again. Releasing the
// reply stops the transfer.
class HttpReply final {
public:
    HttpReply(CurlMulti& multi, HttpRequest request);
    ~HttpReply();
    HttpReply(const HttpReply&) = delete;
    HttpReply& operator=(const HttpReply&) = delete;

    // Zero until the status line is in.
    int Status() const { return m_status; }
    bool HeadersIn() const { return m_headersIn; }
    bool IsFinished() const { return m_ending != Ending::Running; }

    // The first header of that name, without regard to case.
    std::optional<QByteArray> Header(QByteArrayView name) const;
    QByteArray RawHeader(QByteArrayView name) const { return Header(name).value_or(QByteArray()); }
    std::optional<qint64> ContentLength() const;

    // Body bytes that arrived and were not consumed yet.
    qint64 BytesAvailable() const { return m_unread; }
    // The oldest unread bytes that lie in one piece of memory, where they
    // arrived: they stay put and valid until consumed. Empty when none wait.
    QByteArrayView Peek() const;
    // Gives up the first count bytes of what Peek showed. Room made this way
    // lets a paused transfer go on.
    void Consume(qint64 count);
    // Takes in what already waits on the connection, up to the buffer's
    // bound. A reader that blocks its thread between reads calls this, as
    // the event loop does not run for the transfer while it works.
    void Pull();

    // Throws OperationCanceledError or HttpRequestError when the transfer
    // ended in a failure; nothing while it runs or after it succeeded.
    void ThrowIfFailed() const;

    // Ends the transfer as a cancellation with this message.
    void Cancel(const QString& message);

    // Resumes once condition() holds, checked after each change of the reply.
    QCoro::Task<> WaitAsync(std::function<bool()> condition);

private:
    friend class CurlMulti;
    enum class Ending { Running, Completed, Failed, Canceled };

    struct Waiter {
        std::coroutine_handle<> Handle;
        bool Posted = false;
    };
    class Change;

    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    bool Keep(const char* data, qint64 length);
    void Finished(CURLcode result);
    void Detached(const QString& message);
    void Notify();

    CurlMulti* m_multi;
    CURL* m_easy;
    curl_slist* m_headerList = nullptr;
    HttpRequest m_request;

    int m_status = 0;
    bool m_headersIn = false;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    // A kept body grows at its end and is read from m_start. A streamed one
    // lives in a ring of fixed size: the unread bytes start at m_start and
    // may wrap around its end.
    QByteArray m_body;
    qint64 m_start = 0;
    qint64 m_unread = 0;
    bool m_receivePaused = false;
    bool m_tooLarge = false;

    Ending m_ending = Ending::Running;
    QString m_failure;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::shared_ptr<Waiter> m_waiter;
};

}
