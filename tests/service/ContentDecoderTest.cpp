/*
 * Drives ContentDecoder the way a reply reader does: it feeds compressed bodies in pieces and
 * drains output until the decoder asks for more input, then compares the result with the text zlib
 * compressed. ForEncoding picks a decoder from the Content-Encoding and gives null for codings it
 * does not handle. Feed, NeedsInput and Decode are called in that cycle, and Finished tells
 * whether the end of the stream was seen. The cases cover gzip members, zlib-wrapped and raw
 * deflate, bytes after the stream, and bodies sized so the stream ends just as the reader's buffer
 * fills.
 */
#include "service/ContentDecoder.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringBuilder>

#include <zlib.h>

#include <optional>
#include <stdexcept>

using namespace ZEMClient;

namespace {

// windowBits 31: gzip wrapper, 15: zlib wrapper, -15: raw deflate.
QByteArray Compress(const QByteArray& plain, int windowBits, int level = Z_BEST_COMPRESSION)
{
    z_stream s {};
    deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The output is sized by deflateBound, so a single Z_FINISH call completes the stream, and
    // total_out gives the length to keep.
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(plain.size()))), '\0');
    // zlib's input pointer is not const, hence the cast; deflate only reads through it.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(static_cast<qsizetype>(s.total_out));
    deflateEnd(&s);
    return out;
}

// Feeds the body in pieces of `piece` bytes and drains through a small buffer,
// as the reply reader does; none when the decoder refuses the body.
std::optional<QByteArray> Decode(const char* encoding, const QByteArray& body, qsizetype piece)
{
    auto decoder = ContentDecoder::ForEncoding(encoding);
    if (!decoder)
        return std::nullopt;
    QByteArray out;
    // A 7-byte buffer forces many Decode calls per piece, so output that spans calls is exercised.
    char buffer[7];
    try {
        for (qsizetype at = 0; at < body.size(); at += piece) {
            const QByteArray chunk = body.mid(at, piece);
            decoder->Feed(chunk);
            while (!decoder->NeedsInput()) {
                const qint64 n = decoder->Decode(buffer, sizeof buffer);
                // Stops draining on a zero count, so that a decoder yielding nothing without
                // asking for input does not keep this loop running.
                if (n == 0)
                    break;
                out.append(buffer, n);
            }
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return out;
}

TEST(ContentDecoder, DecodesBothCodingsInAnyPiecesAndIgnoresTrailingGarbage)
{
    // The text is repeated so that its compressed form spans many small pieces.
    const QByteArray text = QByteArray("一段会被压缩的正文。").repeated(50);
    const QByteArray gzip = Compress(text, 31);
    struct Case {
        const char* name;
        const char* encoding;
        QByteArray body;
        std::optional<QByteArray> decoded;
    };
    // A following gzip member is decoded and appended, while trailing bytes that are not a member
    // are ignored. The empty body gives empty output rather than none, because this helper never
    // checks Finished.
    const Case cases[] = {
        { "gzip", "gzip", gzip, text },
        { "gzip, upper case with blanks", " GZIP ", gzip, text },
        { "two gzip members", "gzip", gzip + Compress("tail", 31), text + "tail" },
        { "gzip then a line end", "gzip", gzip + "\r\n", text },
        { "gzip then garbage", "gzip", gzip + "not a member", text },
        { "deflate with zlib wrapper", "deflate", Compress(text, 15), text },
        { "raw deflate", "deflate", Compress(text, -15), text },
        { "deflate then garbage", "deflate", Compress(text, 15) + "xyz", text },
        { "corrupt gzip", "gzip", QByteArray("\x1F\x8B\x08\x00garbage-that-is-not-deflate", 31), std::nullopt },
        { "empty body", "gzip", QByteArray(), QByteArray() },
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 5 bytes cut headers and blocks at many points; 1 MiB delivers the whole
        // body in one Feed.
        for (const qsizetype piece : { qsizetype { 1 }, qsizetype { 5 }, qsizetype { 1 << 20 } })
            EXPECT_EQ(Decode(c.encoding, c.body, piece), c.decoded) << c.name << ", pieces of " << piece;
    }
}

// Pseudo-random letters from a small alphabet, the same on every run.
QByteArray Letters(unsigned seed, int alphabet, qsizetype size)
{
    QByteArray text(size, Qt::Uninitialized);
    unsigned x = seed;
    for (char& c : text) {
        // A linear congruential step from a fixed seed, so every run gets the same text; bits 16
        // and up choose the letter.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % static_cast<unsigned>(alphabet));
    }
    return text;
}

// A gzip member of exactly `size` bytes, stored rather than compressed so that
// its length can be chosen.
struct Member {
    QByteArray plain;
    QByteArray encoded;
};
Member GzipOfSize(qsizetype size)
{
    // A stored gzip member adds an 18-byte header and trailer plus block overhead. The search
    // therefore starts 18 bytes short of the target and shrinks the content until the encoded
    // length matches exactly. If no length matches, an empty Member comes back, which the caller's
    // size check catches.
    for (qsizetype length = size - 18; length > 0; --length) {
        Member member { Letters(7, 26, length), {} };
        member.encoded = Compress(member.plain, 31, Z_NO_COMPRESSION);
        if (member.encoded.size() == size)
            return member;
    }
    return {};
}

// The reply reader's buffer size; it is the default drain size and also a length that the cases
// reach exactly.
constexpr qsizetype ReaderBuffer = 64 * 1024;

// Feeds the body as the reply reader does: each piece is drained into a
// buffer (64 KiB for replies, 1 MiB for downloads) until the decoder asks for
// more. None when the decoder refuses the body or, at the end, has not seen
// the stream's end.
std::optional<QByteArray> DecodeAll(const QByteArray& body, qsizetype piece, qsizetype bufferSize = ReaderBuffer)
{
    // The coding is chosen from the gzip magic bytes at the start, so zlib-wrapped and raw deflate
    // both go to the deflate decoder.
    auto decoder = ContentDecoder::ForEncoding(body.startsWith("\x1F\x8B") ? "gzip" : "deflate");
    QByteArray out;
    QByteArray buffer(bufferSize, Qt::Uninitialized);
    try {
        for (qsizetype at = 0; at < body.size(); at += piece) {
            const QByteArray chunk = body.mid(at, piece);
            decoder->Feed(chunk);
            // Appends whatever each call yields, zero bytes included, until the decoder asks for
            // input again.
            while (!decoder->NeedsInput())
                out.append(buffer.constData(), decoder->Decode(buffer.data(), buffer.size()));
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    // A body that was accepted but never reached the end of its stream also gives none.
    if (!decoder->Finished())
        return std::nullopt;
    return out;
}

TEST(ContentDecoder, EveryCutOfAValidBodyDecodesTheSame)
{
    // Raw deflate whose last input byte is taken in the call that fills the
    // reader's buffer, while zlib still holds the body's last byte.
    const QByteArray stranding = Letters(126, 8, ReaderBuffer + 1);
    const QByteArray text = QByteArray(R"({"ok":true,"service":"zem"})");
    const QByteArray gzip = Compress(text, 31);
    // A stored gzip member exactly one reader buffer long, so its end falls on a buffer boundary.
    const auto [memberText, member] = GzipOfSize(ReaderBuffer);
    ASSERT_EQ(member.size(), ReaderBuffer);
    // Zero bytes are not a gzip magic, so the padding is garbage, and the member after it must not
    // be decoded.
    const QByteArray padding(ReaderBuffer, '\0');
    constexpr qsizetype DownloadBuffer = 1024 * 1024;
    // The same stranding case, sized for the 1 MiB download buffer.
    const QByteArray strandingDownload = Letters(36, 18, DownloadBuffer + 1);
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray decoded;
        qsizetype buffer = ReaderBuffer;
    };
    // A lone 0x1F might start another member, yet the decoder must still finish with only the
    // first member's text. Garbage, including padding, ends decoding for good.
    const Case cases[] = {
        { "raw deflate ending inside a full buffer", Compress(stranding, -15, Z_DEFAULT_COMPRESSION), stranding },
        { "raw deflate download ending inside a full buffer", Compress(strandingDownload, -15, Z_DEFAULT_COMPRESSION), strandingDownload,
            DownloadBuffer },
        { "gzip ending inside a full buffer", Compress(stranding, 31, Z_DEFAULT_COMPRESSION), stranding },
        { "gzip then a lone 0x1F", gzip + "\x1F", text },
        { "64 KiB gzip member then a lone 0x1F", member + "\x1F", memberText },
        { "gzip then 0x1F and garbage", gzip + "\x1Fx", text },
        { "second member after garbage is garbage too", gzip + padding + Compress("tail", 31), text },
        { "64 KiB member, garbage, then a member", member + "x" + Compress("tail", 31), memberText },
        { "two members across a cut", member + Compress("tail", 31), memberText + "tail" },
        { "deflate then garbage that looks like gzip", Compress(text, 15) + Compress("tail", 31), text },
    };
    for (const auto& c : cases) {
        // Pieces of 1 and 7 bytes, then one reader buffer, then the whole body at once.
        for (const qsizetype piece : { qsizetype { 1 }, qsizetype { 7 }, ReaderBuffer, c.body.size() })
            EXPECT_EQ(DecodeAll(c.body, piece, c.buffer), c.decoded) << c.name << ", pieces of " << piece;
    }
}

TEST(ContentDecoder, OtherCodingsAreNotDecoded)
{
    // Several codings listed together are refused as a whole, just like an unknown or empty
    // coding.
    for (const char* encoding : { "", "br", "identity", "zstd", "gzip, br" })
        EXPECT_EQ(ContentDecoder::ForEncoding(encoding), nullptr) << encoding;
}

}
