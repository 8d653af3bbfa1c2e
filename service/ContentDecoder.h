#pragma once

#include <QByteArrayView>

#include <memory>

namespace ZEMClient {

// Streaming decoder for the two content codings the client offers. The reply
// body is fed in pieces as it arrives and drained into the caller's buffer, so
// neither side ever holds the whole body.
class ContentDecoder final {
public:
    // The decoder for a Content-Encoding value: gzip or deflate (any case,
    // surrounding blanks ignored). Any other coding, or none, is passed through
    // untouched, and this gives no decoder.
    static std::unique_ptr<ContentDecoder> ForEncoding(QByteArrayView contentEncoding);

    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Hands the decoder the next piece of the encoded body. The bytes must stay
    // valid until NeedsInput() is true again. Call Decode until NeedsInput()
    // is true: zlib may hold output after the last byte has been taken.
    void Feed(QByteArrayView encoded);
    bool NeedsInput() const;

    // Decodes into out, up to capacity bytes, and gives the count (0 when it
    // needs more input or the stream has ended). Corrupt data throws
    // std::runtime_error.
    qint64 Decode(char* out, qint64 capacity);

    // The encoded stream reached its proper end.
    bool Finished() const;

private:
    enum class Format { Gzip, Deflate };
    explicit ContentDecoder(Format format);
    void Reset(int windowBits);
    bool StartNextMember();
    bool Discard();

    struct State;
    std::unique_ptr<State> m_state;
};

}
