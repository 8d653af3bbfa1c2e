// The gzip/deflate reply decoder. A body decodes to the same bytes, or fails,
// however it is cut into pieces and however small the output buffer; and a
// body that zlib itself compressed always decodes to exactly what went in.
#include "FuzzSupport.h"

#include "service/ContentDecoder.h"

#include <zlib.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using namespace ZEMClient;

struct Outcome {
    std::optional<QByteArray> Bytes; // none: the body does not decode
    bool operator==(const Outcome&) const = default;
};

// Feeds the body in pieces of the given sizes (cycled) and drains into a
// buffer of the given capacity, the way a reply is read.
Outcome DecodeInPieces(QByteArrayView encoding, const QByteArray& body, const std::vector<qsizetype>& pieces, qint64 capacity)
{
    std::unique_ptr<ContentDecoder> decoder = ContentDecoder::ForEncoding(encoding);
    FUZZ_REQUIRE(decoder != nullptr);
    QByteArray out;
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    qsizetype offset = 0;
    std::size_t next = 0;
    QByteArray piece;
    try {
        for (;;) {
            bool ended = offset >= body.size();
            if (decoder->NeedsInput() && !ended) {
                const qsizetype length = std::min(pieces[next++ % pieces.size()], body.size() - offset);
                piece = body.mid(offset, length);
                offset += length;
                decoder->Feed(piece);
            }
            ended = offset >= body.size();
            const qint64 produced = decoder->Decode(buffer.data(), capacity);
            if (produced > 0) {
                out.append(buffer.data(), produced);
                continue;
            }
            if (!decoder->NeedsInput())
                return {};
            if (ended)
                return body.isEmpty() || decoder->Finished() ? Outcome { out } : Outcome {};
        }
    } catch (const std::runtime_error&) {
        return {};
    }
}

QByteArray Compress(const QByteArray& plain, bool gzip, int level)
{
    z_stream stream {};
    FUZZ_REQUIRE(deflateInit2(&stream, level, Z_DEFLATED, gzip ? 31 : -15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(plain.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    FUZZ_REQUIRE(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::Input input(data, size);
    const std::uint8_t mode = input.TakeByte();
    const bool gzip = (mode & 1) != 0;
    const bool compressHere = (mode & 2) != 0;
    std::vector<qsizetype> pieces;
    for (int i = 0; i < 4; ++i)
        pieces.push_back(qsizetype(input.TakeByte()) + 1);
    const qint64 capacity = qint64(input.TakeByte()) + 1;
    const QByteArray rest = input.TakeRest();
    const QByteArrayView encoding = gzip ? QByteArrayView("gzip") : QByteArrayView("deflate");

    const QByteArray body = compressHere ? Compress(rest, gzip, (mode >> 2) % 10) : rest;
    const Outcome whole = DecodeInPieces(encoding, body, { body.size() + 1 }, 1 << 16);
    const Outcome cut = DecodeInPieces(encoding, body, pieces, capacity);
    FUZZ_REQUIRE(whole == cut);
    if (compressHere) {
        FUZZ_REQUIRE(whole.Bytes.has_value());
        FUZZ_REQUIRE(*whole.Bytes == rest);
    }
    return 0;
}
