#include "service/ReplyBody.h"

#include "service/Errors.h"

#include <stdexcept>

namespace ZEMClient {

namespace {

    constexpr qint64 EncodedChunk = 64 * 1024;

    QString MiBText(qint64 bytes)
    {
        return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0));
    }

}

ReplyBody::ReplyBody(HttpReply* reply)
    : m_reply(reply)
    , m_decoder(ContentDecoder::ForEncoding(reply->RawHeader("Content-Encoding")))
{
    if (m_decoder)
        m_encoded.resize(EncodedChunk);
}

ReplyBody::~ReplyBody() = default;

QCoro::Task<qint64> ReplyBody::ReadEncodedAsync(char* buffer, qint64 capacity)
{
    HttpReply* const reply = m_reply;
    if (reply->BytesAvailable() < capacity)
        reply->Pull();
    co_await reply->WaitAsync([reply] { return reply->BytesAvailable() > 0 || reply->IsFinished(); });
    if (reply->BytesAvailable() > 0)
        co_return reply->Read(buffer, capacity);
    reply->ThrowIfFailed();
    co_return 0;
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
            throw HttpRequestError(
                QStringLiteral("服务端回复的压缩数据已损坏，无法解压（") + QString::fromUtf8(e.what()) + QStringLiteral("）。"));
        }
        if (produced > 0)
            co_return produced;
        if (!m_decoder->NeedsInput())
            throw HttpRequestError(QStringLiteral("服务端回复的压缩数据已损坏，无法解压。"));
        if (m_encodedEnded) {
            // An empty body carries no stream at all, and that is no fault.
            if (m_sawEncoded && !m_decoder->Finished())
                throw HttpRequestError(QStringLiteral("服务端回复的压缩数据不完整：数据流还没结束，回复就结束了。"));
            co_return 0;
        }
    }
}

QCoro::Task<QByteArray> ReplyBody::ReadAllAsync(qint64 maxBytes)
{
    QByteArray all;
    QByteArray chunk(EncodedChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 read = co_await ReadAsync(chunk.data(), chunk.size());
        if (read == 0)
            co_return all;
        if (all.size() + read > maxBytes)
            throw ReplyTooLargeError(QStringLiteral("服务端的回复解压后超过 ") + MiBText(maxBytes) + QStringLiteral(" MiB，已停止读取。"));
        all.append(chunk.constData(), read);
    }
}

}
