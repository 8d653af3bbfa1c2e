#include "service/ReplyBody.h"

#include "service/Errors.h"

#include <coroutine>
#include <stdexcept>

namespace ZEMClient {

namespace {

    constexpr qint64 EncodedChunk = 64 * 1024;

    // The awaiter behind WaitForReplyAsync. The connections are queued so the
    // coroutine never runs inside one of Qt's own emissions, and the shared state
    // lets a late event find the wait already over.
    class ReplyCondition final {
    public:
        ReplyCondition(QNetworkReply* reply, std::function<bool()> condition)
            : m_reply(reply)
            , m_state(std::make_shared<State>())
        {
            m_state->condition = std::move(condition);
        }

        ~ReplyCondition()
        {
            if (m_state)
                m_state->Finish();
        }

        // QCoro hands awaiters on by value; only the moved-to one waits.
        ReplyCondition(ReplyCondition&&) noexcept = default;
        ReplyCondition& operator=(ReplyCondition&&) = delete;
        ReplyCondition(const ReplyCondition&) = delete;
        ReplyCondition& operator=(const ReplyCondition&) = delete;

        bool await_ready() const { return m_state->condition(); }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_state->handle = handle;
            auto check = [state = m_state]() {
                if (state->done || !state->condition())
                    return;
                state->Finish();
                state->handle.resume();
            };
            m_state->connections = {
                QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, check, Qt::QueuedConnection),
                QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, check, Qt::QueuedConnection),
                QObject::connect(m_reply, &QNetworkReply::finished, m_reply, check, Qt::QueuedConnection),
            };
        }

        void await_resume() const { }

    private:
        struct State {
            std::function<bool()> condition;
            std::coroutine_handle<> handle;
            QList<QMetaObject::Connection> connections;
            bool done = false;

            void Finish()
            {
                done = true;
                for (const auto& connection : connections)
                    QObject::disconnect(connection);
                connections.clear();
            }
        };

        QNetworkReply* m_reply;
        std::shared_ptr<State> m_state;
    };

}

QCoro::Task<> WaitForReplyAsync(QNetworkReply* reply, std::function<bool()> condition)
{
    co_await ReplyCondition(reply, std::move(condition));
}

bool IsTransportFailure(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::NoError:
    // What Qt makes of 4xx and 5xx statuses: the status itself tells the story.
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::AuthenticationRequiredError:
    // No proxy is ever used, so a 407 can only be the service's own status.
    case E::ProxyAuthenticationRequiredError:
    case E::ContentReSendError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
    case E::ProtocolInvalidOperationError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError:
        return false;
    default:
        return true;
    }
}

void ThrowIfTransportFailed(const QNetworkReply& reply)
{
    const auto error = reply.error();
    if (error == QNetworkReply::OperationCanceledError)
        throw OperationCanceledError(QStringLiteral("The request was canceled."));
    if (IsTransportFailure(error))
        throw HttpRequestError(reply.errorString());
}

ReplyBody::ReplyBody(QNetworkReply* reply)
    : m_reply(reply)
    , m_decoder(ContentDecoder::ForEncoding(reply->rawHeader("Content-Encoding")))
{
    if (m_decoder)
        m_encoded.resize(EncodedChunk);
}

ReplyBody::~ReplyBody() = default;

QCoro::Task<qint64> ReplyBody::ReadEncodedAsync(char* buffer, qint64 capacity)
{
    for (;;) {
        if (m_reply->bytesAvailable() > 0) {
            const qint64 read = m_reply->read(buffer, capacity);
            if (read > 0)
                co_return read;
        }
        if (m_reply->isFinished()) {
            ThrowIfTransportFailed(*m_reply);
            co_return 0;
        }
        QNetworkReply* reply = m_reply;
        co_await WaitForReplyAsync(reply, [reply] { return reply->bytesAvailable() > 0 || reply->isFinished(); });
    }
}

QCoro::Task<qint64> ReplyBody::ReadAsync(char* buffer, qint64 capacity)
{
    if (!m_decoder)
        co_return co_await ReadEncodedAsync(buffer, capacity);

    for (;;) {
        if (m_decoder->NeedsInput() && !m_encodedEnded) {
            const qint64 read = co_await ReadEncodedAsync(m_encoded.data(), m_encoded.size());
            if (read == 0)
                m_encodedEnded = true;
            else {
                m_sawEncoded = true;
                m_decoder->Feed(QByteArrayView(m_encoded.constData(), read));
            }
        }
        qint64 produced = 0;
        try {
            produced = m_decoder->Decode(buffer, capacity);
        } catch (const std::runtime_error& e) {
            throw HttpRequestError(QString::fromUtf8(e.what()));
        }
        if (produced > 0)
            co_return produced;
        if (!m_decoder->NeedsInput())
            throw HttpRequestError(QStringLiteral("The encoded reply body does not decode."));
        if (m_encodedEnded) {
            // An empty body carries no stream at all, and that is no fault.
            if (m_sawEncoded && !m_decoder->Finished())
                throw HttpRequestError(QStringLiteral("The encoded reply body ends before its compressed stream does."));
            co_return 0;
        }
    }
}

QCoro::Task<QByteArray> ReplyBody::ReadAllAsync()
{
    QByteArray all;
    QByteArray chunk(EncodedChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = co_await ReadAsync(chunk.data(), chunk.size());
        if (read == 0)
            co_return all;
        all.append(chunk.constData(), read);
    }
}

}
