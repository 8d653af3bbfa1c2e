#pragma once

#include "service/ContentDecoder.h"
#include "service/Errors.h"
#include "service/HttpReply.h"

#include <QByteArray>
#include <QByteArrayView>

#include <qcoro/qcorotask.h>

#include <memory>

namespace ZEMClient {

// A body larger than the reader allows: no reply the service sends is this big.
class ReplyTooLargeError final : public HttpRequestError {
public:
    using HttpRequestError::HttpRequestError;
};

// The reply body as a stream, decoded when it came gzip- or deflate-encoded.
// Reads wait on the event loop; bytes that arrived before a failure are
// handed out before the failure is thrown.
class ReplyBody final {
public:
    explicit ReplyBody(HttpReply* reply);
    ~ReplyBody();
    ReplyBody(const ReplyBody&) = delete;
    ReplyBody& operator=(const ReplyBody&) = delete;

    // The body is decoded, so its length on the wire says nothing about it.
    bool IsDecoded() const { return m_decoder != nullptr; }

    // The next piece of the body, at most capacity bytes, where it lies: in
    // the reply's own buffer, or in this body's when it is decoded. It stays
    // valid until the next read; empty at the body's end.
    QCoro::Task<QByteArrayView> ReadAsync(qint64 capacity);
    // The rest of the body, decoded; HttpRequestError as soon as it would
    // exceed maxBytes, so a small body that inflates without end costs no memory.
    QCoro::Task<QByteArray> ReadAllAsync(qint64 maxBytes);

private:
    QCoro::Task<QByteArrayView> ReadEncodedAsync(qint64 capacity);

    HttpReply* m_reply;
    // Bytes of the reply that the last piece showed; the reply keeps them
    // until the next piece is asked for.
    qint64 m_lent = 0;
    std::unique_ptr<ContentDecoder> m_decoder;
    QByteArray m_decoded;
    bool m_encodedEnded = false;
    bool m_sawEncoded = false;
};

}
