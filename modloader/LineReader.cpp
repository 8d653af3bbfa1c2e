#include "modloader/LineReader.h"

#include "text/ByteOrderMark.h"

#include <algorithm>
#include <array>

namespace PMLCommunicate {

namespace {

    constexpr std::size_t BufferSize = 1024;

    // How much of the bytes ends in whole UTF-8 sequences; the rest waits for
    // the next read.
    qsizetype WholeUtf8(QByteArrayView bytes)
    {
        for (qsizetype back = 1; back <= std::min<qsizetype>(3, bytes.size()); ++back) {
            const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
            if ((byte & 0xC0) == 0x80)
                continue;
            if (byte < 0xC0)
                return bytes.size();
            const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back ? bytes.size() - back : bytes.size();
        }
        return bytes.size();
    }

    // The start of a line that is too long; the cut never parts a surrogate pair.
    QString Head(QString line)
    {
        qsizetype keep = LineReader::MaxLineLength;
        if (line[keep - 1].isHighSurrogate())
            --keep;
        line.truncate(keep);
        return line;
    }

}

LineReader::LineReader(Source source)
    : m_source(std::move(source))
{
}

std::optional<QString> LineReader::ReadLine()
{
    return Next(true);
}

std::optional<QString> LineReader::ReadBufferedLine()
{
    return Next(false);
}

std::optional<QString> LineReader::Next(bool mayRead)
{
    for (;;) {
        while (m_searched < m_text.size() && m_text[m_searched] != u'\r' && m_text[m_searched] != u'\n')
            ++m_searched;
        if (m_searched < m_text.size()) {
            const qsizetype end = m_searched;
            // A CR at the very end may be the first half of a CR LF.
            if (m_text[end] == u'\r' && end + 1 == m_text.size() && !m_ended) {
                if (!mayRead)
                    return std::nullopt;
                Fill();
                continue;
            }
            QString line = Finish(m_text.mid(m_position, end - m_position));
            m_position = end + 1;
            if (m_text[end] == u'\r' && m_position < m_text.size() && m_text[m_position] == u'\n')
                ++m_position;
            if (m_position > qsizetype(BufferSize) * 4) {
                m_text.remove(0, m_position);
                m_position = 0;
            }
            m_searched = m_position;
            return line;
        }
        if (m_ended) {
            if (m_position == m_text.size() && !m_cutLine)
                return std::nullopt;
            QString line = Finish(m_text.mid(m_position));
            m_position = m_searched = m_text.size();
            return line;
        }
        if (!mayRead)
            return std::nullopt;
        Bound();
        Fill();
    }
}

QString LineReader::Finish(QString line)
{
    if (m_cutLine) {
        line = *m_cutLine + u'…';
        m_cutLine.reset();
        return line;
    }
    return line.size() > MaxLineLength ? Head(std::move(line)) + u'…' : line;
}

void LineReader::Bound()
{
    // Whether a line is cut depends only on its length, never on how the
    // reads fell: this one is longer than the bound already.
    if (!m_cutLine && m_text.size() - m_position > MaxLineLength)
        m_cutLine = Head(m_text.mid(m_position, MaxLineLength));
    if (m_cutLine) {
        m_text.truncate(m_position);
        m_searched = m_position;
    }
}

bool LineReader::Fill()
{
    if (m_ended)
        return false;
    // Left as it is: the source writes what it returns, and nothing else is read.
    std::array<char, BufferSize> buffer;
    const std::size_t got = m_source(buffer.data(), buffer.size());
    m_ended = got == 0;
    Decode(QByteArrayView(buffer.data(), qsizetype(got)));
    return !m_ended;
}

void LineReader::Decode(QByteArrayView bytes)
{
    if (!m_decoder && !m_utf32) {
        m_head.append(bytes);
        bytes = {};
        if (!m_ended && ZEMClient::Text::MayBecomeByteOrderMark(m_head))
            return;
        const ZEMClient::Text::ByteOrderMark mark = ZEMClient::Text::ByteOrderMarkOf(m_head);
        m_head.remove(0, mark.Length);
        if (mark.Encoding == QStringConverter::Utf32LE || mark.Encoding == QStringConverter::Utf32BE) {
            m_utf32.emplace(mark.Encoding == QStringConverter::Utf32BE ? ZEMClient::Text::Utf32Decoder::ByteOrder::BigEndian
                                                                       : ZEMClient::Text::Utf32Decoder::ByteOrder::LittleEndian);
        } else {
            // Qt's stateful decoders lose the byte after a UTF-8 sequence that
            // a read cut short and that turns out invalid, and keep a cut-off
            // unit to themselves when the stream ends. So whole sequences and
            // units only go in, each call on its own, and the mark, taken off
            // above, is not looked for again: a later one is text.
            m_decoder.emplace(mark.Encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            m_utf8 = mark.Encoding == QStringConverter::Utf8;
        }
    }
    if (m_utf32) {
        m_head.append(bytes);
        m_text.append(m_utf32->Decode(m_head));
        m_head.clear();
        if (m_ended)
            m_text.append(m_utf32->Finish());
        return;
    }
    // Only what a read left over waits in m_head; the rest is decoded
    // straight from the read, into the text's own room.
    if (!m_head.isEmpty()) {
        m_head.append(bytes);
        bytes = m_head;
    }
    // Qt decodes a UTF-16 byte that is left over alone into nothing, so
    // that byte is counted here.
    const qsizetype whole = m_utf8 ? (m_ended ? bytes.size() : WholeUtf8(bytes)) : bytes.size() / 2 * 2;
    if (m_utf8) {
        // UTF-8 holds no surrogates: Qt turns an encoded one into U+FFFD.
        const qsizetype start = m_text.size();
        m_text.resize(start + m_decoder->requiredSpace(whole));
        const QChar* end = m_decoder->appendToBuffer(m_text.data() + start, bytes.first(whole));
        m_text.truncate(end - m_text.constData());
    } else {
        // Qt lets surrogates from UTF-16 through unpaired; a pair cut across
        // two reads still pairs.
        m_text.append(m_surrogates.Mend(QString(m_decoder->decode(bytes.first(whole)))));
    }
    // A copy first: bytes may be m_head itself.
    m_head = bytes.sliced(whole).toByteArray();
    if (m_ended) {
        m_text.append(m_surrogates.Finish());
        if (!m_head.isEmpty())
            m_text.append(QChar(QChar::ReplacementCharacter));
        m_head.clear();
    }
}

}
