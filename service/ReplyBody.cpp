/*
 * Reads an HTTP reply body in pieces straight from the reply's buffer, and passes it through a
 * ContentDecoder chosen from Content-Encoding when there is one. ReadEncodedAsync lends a view
 * into the reply and releases it only on the next call. ReadAsync feeds those views to the decoder
 * and hands out the decoded output from m_decoded. ReadAllAsync gathers pieces up to a size cap.
 */
#include "service/ReplyBody.h"

#include "service/Errors.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace ZEMClient {

namespace {

    // The pieces a whole body is gathered in; a decoded body needs a buffer this big.
    constexpr qint64 DecodedChunk = 64 * 1024;

    // For example, 5242880 bytes gives "5" and 1572864 gives "1.5".
    QString MiBText(qint64 bytes)
    {
        return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0));
    }

}

ReplyBody::ReplyBody(HttpReply* reply)
    : m_reply(reply)
    , m_decoder(ContentDecoder::ForEncoding(reply->RawHeader("Content-Encoding")))
{
}

ReplyBody::~ReplyBody() = default;

QCoro::Task<QByteArrayView> ReplyBody::ReadEncodedAsync(qint64 capacity)
{
    HttpReply* const reply = m_reply;
    // This releases the bytes the previous piece pointed at, so that view becomes invalid here.
    reply->Consume(std::exchange(m_lent, 0));
    // More is pulled from the transfer only when less than a full piece is already waiting.
    if (reply->BytesAvailable() < capacity)
        reply->Pull();
    co_await reply->WaitAsync([reply] { return reply->BytesAvailable() > 0 || reply->IsFinished(); });
    const QByteArrayView waiting = reply->Peek();
    const QByteArrayView piece = waiting.first(std::min(capacity, waiting.size()));
    // An empty piece means the transfer finished with nothing left. Any failure is raised only
    // now, after every byte that arrived has been handed out.
    if (piece.isEmpty())
        reply->ThrowIfFailed();
    m_lent = piece.size();
    co_return piece;
}

QCoro::Task<QByteArrayView> ReplyBody::ReadAsync(qint64 capacity)
{
    if (!m_decoder)
        co_return co_await ReadEncodedAsync(capacity);

    // The buffer grows to the largest capacity asked for and never shrinks.
    if (m_decoded.size() < capacity)
        m_decoded.resize(capacity);
    for (;;) {
        if (m_decoder->NeedsInput() && !m_encodedEnded) {
            // Inflated from where it arrived: the reply keeps the piece
            // until the decoder has taken all of it.
            const QByteArrayView encoded = co_await ReadEncodedAsync(std::numeric_limits<qint64>::max());
            if (encoded.isEmpty())
                m_encodedEnded = true;
            else {
                m_sawEncoded = true;
                m_decoder->Feed(encoded);
            }
        }
        qint64 produced = 0;
        try {
            // Writes at most capacity decoded bytes into m_decoded.
            produced = m_decoder->Decode(m_decoded.data(), capacity);
        } catch (const std::runtime_error& e) {
            throw HttpRequestError(
                QStringLiteral("服务端回复的压缩数据已损坏，无法解压（") + QString::fromUtf8(e.what()) + QStringLiteral("）。"));
        }
        if (produced > 0)
            co_return QByteArrayView(m_decoded.constData(), produced);
        // No output while input is still held means the decoder cannot make progress.
        if (!m_decoder->NeedsInput())
            throw HttpRequestError(QStringLiteral("服务端回复的压缩数据已损坏，无法解压。"));
        if (m_encodedEnded) {
            // An empty body carries no stream at all, and that is no fault.
            if (m_sawEncoded && !m_decoder->Finished())
                throw HttpRequestError(QStringLiteral("服务端回复的压缩数据不完整：数据流还没结束，回复就结束了。"));
            co_return QByteArrayView();
        }
    }
}

QCoro::Task<QByteArray> ReplyBody::ReadAllAsync(qint64 maxBytes)
{
    QByteArray all;
    for (;;) {
        const QByteArrayView piece = co_await ReadAsync(DecodedChunk);
        // The first empty piece ends the body.
        if (piece.isEmpty())
            co_return all;
        if (all.size() + piece.size() > maxBytes)
            throw ReplyTooLargeError(QStringLiteral("服务端的回复解压后超过 ") + MiBText(maxBytes) + QStringLiteral(" MiB，已停止读取。"));
        all.append(piece);
    }
}

}
