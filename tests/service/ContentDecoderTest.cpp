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
QByteArray Compress(const QByteArray& plain, int windowBits)
{
    z_stream s {};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, static_cast<uLong>(plain.size()))), '\0');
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
    char buffer[7];
    try {
        for (qsizetype at = 0; at < body.size(); at += piece) {
            const QByteArray chunk = body.mid(at, piece);
            decoder->Feed(chunk);
            while (!decoder->NeedsInput()) {
                const qint64 n = decoder->Decode(buffer, sizeof buffer);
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
    const QByteArray text = QByteArray("一段会被压缩的正文。").repeated(50);
    const QByteArray gzip = Compress(text, 31);
    struct Case {
        const char* name;
        const char* encoding;
        QByteArray body;
        std::optional<QByteArray> decoded;
    };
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
        for (const qsizetype piece : { qsizetype { 1 }, qsizetype { 5 }, qsizetype { 1 << 20 } })
            EXPECT_EQ(Decode(c.encoding, c.body, piece), c.decoded) << c.name << ", pieces of " << piece;
    }
}

TEST(ContentDecoder, OtherCodingsAreNotDecoded)
{
    for (const char* encoding : { "", "br", "identity", "zstd", "gzip, br" })
        EXPECT_EQ(ContentDecoder::ForEncoding(encoding), nullptr) << encoding;
}

}
