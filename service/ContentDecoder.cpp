#include "service/ContentDecoder.h"

#include <zlib.h>

#include <QByteArray>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace ZEMClient {

struct ContentDecoder::State {
    z_stream stream {};
    bool initialised = false;
    bool finished = false;
    // Servers send "deflate" both zlib-wrapped (as the standard says) and raw;
    // the first two bytes tell which, so the choice waits for them.
    bool undecided = false;
    // The first byte of a "deflate" body that arrived alone, kept until the
    // second one decides the format.
    Bytef head = 0;
    bool haveHead = false;
    Format format = Format::Gzip;
    // The last inflate call filled the caller's buffer, so zlib may still hold
    // output although every input byte is used up.
    bool outputPending = false;
    // After a gzip member: a lone 0x1F kept until the next byte says whether
    // another member starts.
    bool haveMemberHead = false;
    // Trailing garbage was seen; everything after it is dropped.
    bool discarding = false;
};

namespace {

    constexpr int GzipWindow = 15 + 16;
    constexpr int ZlibWindow = 15;
    constexpr int RawWindow = -15;

    bool LooksLikeZlibHeader(unsigned char cmf, unsigned char flg)
    {
        return (cmf & 0x0F) == 8 && ((cmf << 8) | flg) % 31 == 0;
    }

}

std::unique_ptr<ContentDecoder> ContentDecoder::ForEncoding(QByteArrayView contentEncoding)
{
    const QByteArray coding = contentEncoding.trimmed().toByteArray().toLower();
    if (coding == "gzip")
        return std::unique_ptr<ContentDecoder>(new ContentDecoder(Format::Gzip));
    if (coding == "deflate")
        return std::unique_ptr<ContentDecoder>(new ContentDecoder(Format::Deflate));
    return nullptr;
}

bool ContentDecoder::StartNextMember()
{
    // A gzip body may hold several members one after another. Anything else
    // after the end, and anything after a deflate stream's end, is trailing
    // garbage and ignored, as gunzip and zlib do. The choice rests on the two
    // bytes that follow, however the body is cut into pieces.
    auto& s = m_state->stream;
    if (m_state->format != Format::Gzip)
        return Discard();
    if (!m_state->haveMemberHead) {
        if (s.next_in[0] != 0x1F)
            return Discard();
        if (s.avail_in == 1) {
            m_state->haveMemberHead = true;
            s.avail_in = 0;
            return false;
        }
        if (s.next_in[1] != 0x8B)
            return Discard();
        m_state->finished = false;
        Reset(GzipWindow);
        return true;
    }
    m_state->haveMemberHead = false;
    if (s.next_in[0] != 0x8B)
        return Discard();
    m_state->finished = false;
    Reset(GzipWindow);
    // The member's first byte came in an earlier piece; zlib gets it alone.
    static const Bytef magic = 0x1F;
    Bytef* const next = s.next_in;
    const uInt avail = s.avail_in;
    s.next_in = const_cast<Bytef*>(&magic);
    s.avail_in = 1;
    Bytef sink = 0;
    s.next_out = &sink;
    s.avail_out = 1;
    const int result = inflate(&s, Z_NO_FLUSH);
    if (result != Z_OK || s.avail_in != 0)
        throw std::runtime_error("the reply body does not decode: corrupt gzip member");
    s.next_in = next;
    s.avail_in = avail;
    return true;
}

bool ContentDecoder::Discard()
{
    m_state->discarding = true;
    m_state->stream.avail_in = 0;
    return false;
}

ContentDecoder::ContentDecoder(Format format)
    : m_state(std::make_unique<State>())
{
    m_state->format = format;
    if (format == Format::Gzip)
        Reset(GzipWindow);
    else
        m_state->undecided = true;
}

ContentDecoder::~ContentDecoder()
{
    if (m_state->initialised)
        inflateEnd(&m_state->stream);
}

void ContentDecoder::Reset(int windowBits)
{
    if (m_state->initialised)
        inflateEnd(&m_state->stream);
    const auto* next = m_state->stream.next_in;
    const auto avail = m_state->stream.avail_in;
    m_state->stream = z_stream {};
    m_state->stream.next_in = const_cast<Bytef*>(next);
    m_state->stream.avail_in = avail;
    if (inflateInit2(&m_state->stream, windowBits) != Z_OK)
        throw std::runtime_error("the content decoder could not start");
    m_state->initialised = true;
}

void ContentDecoder::Feed(QByteArrayView encoded)
{
    if (encoded.size() > std::numeric_limits<uInt>::max())
        throw std::runtime_error("encoded piece too large");
    if (m_state->discarding)
        return;
    m_state->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
    m_state->stream.avail_in = static_cast<uInt>(encoded.size());
}

bool ContentDecoder::NeedsInput() const
{
    return m_state->stream.avail_in == 0 && !m_state->outputPending;
}

bool ContentDecoder::Finished() const
{
    return m_state->finished;
}

qint64 ContentDecoder::Decode(char* out, qint64 capacity)
{
    auto& s = m_state->stream;
    qint64 produced = 0;
    if (m_state->undecided) {
        if (s.avail_in == 0)
            return 0;
        if (!m_state->haveHead && s.avail_in == 1) {
            m_state->head = *s.next_in;
            m_state->haveHead = true;
            s.avail_in = 0;
            return 0;
        }
        const Bytef first = m_state->haveHead ? m_state->head : s.next_in[0];
        const Bytef second = m_state->haveHead ? s.next_in[0] : s.next_in[1];
        m_state->undecided = false;
        Reset(LooksLikeZlibHeader(first, second) ? ZlibWindow : RawWindow);
        if (m_state->haveHead) {
            Bytef* const next = s.next_in;
            const uInt avail = s.avail_in;
            s.next_in = &m_state->head;
            s.avail_in = 1;
            s.next_out = reinterpret_cast<Bytef*>(out);
            s.avail_out = static_cast<uInt>(std::min<qint64>(capacity, std::numeric_limits<uInt>::max()));
            const uInt before = s.avail_out;
            const int result = inflate(&s, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw std::runtime_error(std::string("the reply body does not decode: ") + (s.msg ? s.msg : "corrupt data"));
            produced = before - s.avail_out;
            s.next_in = next;
            s.avail_in = avail;
        }
    }
    while (produced < capacity && (s.avail_in > 0 || m_state->outputPending)) {
        if (m_state->finished && !StartNextMember())
            break;
        s.next_out = reinterpret_cast<Bytef*>(out + produced);
        s.avail_out = static_cast<uInt>(std::min<qint64>(capacity - produced, std::numeric_limits<uInt>::max()));
        const uInt before = s.avail_out;
        const int result = inflate(&s, Z_NO_FLUSH);
        produced += before - s.avail_out;
        m_state->outputPending = result == Z_OK && s.avail_out == 0;
        if (result == Z_STREAM_END) {
            m_state->finished = true;
            continue;
        }
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw std::runtime_error(std::string("the reply body does not decode: ") + (s.msg ? s.msg : "corrupt data"));
        if (result == Z_BUF_ERROR)
            break;
    }
    return produced;
}

}
