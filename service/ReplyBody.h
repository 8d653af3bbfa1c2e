#pragma once

#include "service/ContentDecoder.h"

#include <QByteArray>
#include <QNetworkReply>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace ZEMClient {

// Resumes once condition() holds, re-checked whenever the reply reports
// headers, data or its end. The reply must outlive the wait.
QCoro::Task<> WaitForReplyAsync(QNetworkReply* reply, std::function<bool()> condition);

// A failure of the connection or the protocol, as opposed to the error codes
// Qt derives from an HTTP status, which are no failure here.
bool IsTransportFailure(QNetworkReply::NetworkError error);

// Throws HttpRequestError or OperationCanceledError when the reply ended in a
// transport failure or an abort.
void ThrowIfTransportFailed(const QNetworkReply& reply);

// The reply body as a stream, decoded when it came gzip- or deflate-encoded.
// Reads wait on the event loop; bytes that arrived before a failure are
// handed out before the failure is thrown.
class ReplyBody final {
public:
    explicit ReplyBody(QNetworkReply* reply);
    ~ReplyBody();
    ReplyBody(const ReplyBody&) = delete;
    ReplyBody& operator=(const ReplyBody&) = delete;

    // The body is decoded, so its length on the wire says nothing about it.
    bool IsDecoded() const { return m_decoder != nullptr; }

    // Up to capacity bytes into buffer; 0 at the body's end.
    QCoro::Task<qint64> ReadAsync(char* buffer, qint64 capacity);
    QCoro::Task<QByteArray> ReadAllAsync();

private:
    QCoro::Task<qint64> ReadEncodedAsync(char* buffer, qint64 capacity);

    QNetworkReply* m_reply;
    std::unique_ptr<ContentDecoder> m_decoder;
    QByteArray m_encoded;
    bool m_encodedEnded = false;
    bool m_sawEncoded = false;
};

}
