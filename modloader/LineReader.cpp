#include "modloader/LineReader.h"

#include <algorithm>
#include <array>

namespace PMLCommunicate {

namespace {

    constexpr std::size_t BufferSize = 1024;

    // Whether these first bytes may still grow into a byte-order mark.
    bool MayBecomeMark(QByteArrayView head)
    {
        static const std::array<QByteArrayView, 5> marks { QByteArrayView("\xEF\xBB\xBF"), QByteArrayView("\xFE\xFF"),
            QByteArrayView("\xFF\xFE\x00\x00", 4), QByteArrayView("\x00\x00\xFE\xFF", 4), QByteArrayView("\xFF\xFE") };
        for (const QByteArrayView mark : marks) {
            if (head.size() < mark.size() && mark.startsWith(head))
                return true;
        }
        return false;
    }

    QStringConverter::Encoding EncodingOf(QByteArrayView head)
    {
        if (head.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4)))
            return QStringConverter::Utf32LE;
        if (head.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4)))
            return QStringConverter::Utf32BE;
        if (head.startsWith("\xFF\xFE"))
            return QStringConverter::Utf16LE;
        if (head.startsWith("\xFE\xFF"))
            return QStringConverter::Utf16BE;
        return QStringConverter::Utf8;
    }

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

}

LineReader::LineReader(Source source)
    : m_source(std::move(source))
{
}

std::optional<QString> LineReader::ReadLine()
{
    for (;;) {
        qsizetype end = m_position;
        while (end < m_text.size() && m_text[end] != u'\r' && m_text[end] != u'\n')
            ++end;
        if (end < m_text.size()) {
            // A CR at the very end may be the first half of a CR LF.
            if (m_text[end] == u'\r' && end + 1 == m_text.size() && !m_ended) {
                Fill();
                continue;
            }
            QString line = m_text.mid(m_position, end - m_position);
            m_position = end + 1;
            if (m_text[end] == u'\r' && m_position < m_text.size() && m_text[m_position] == u'\n')
                ++m_position;
            if (m_position > qsizetype(BufferSize) * 4) {
                m_text.remove(0, m_position);
                m_position = 0;
            }
            return line;
        }
        if (m_ended) {
            if (m_position == m_text.size())
                return std::nullopt;
            QString line = m_text.mid(m_position);
            m_position = m_text.size();
            return line;
        }
        Fill();
    }
}

bool LineReader::Fill()
{
    std::array<char, BufferSize> buffer {};
    const std::size_t got = m_ended ? 0 : m_source(buffer.data(), buffer.size());
    if (got == 0) {
        m_ended = true;
        if (!m_head.isEmpty())
            Decode({});
        return false;
    }
    Decode(QByteArrayView(buffer.data(), qsizetype(got)));
    return true;
}

void LineReader::Decode(QByteArrayView bytes)
{
    m_head.append(bytes);
    if (!m_decoder) {
        if (!m_ended && MayBecomeMark(m_head))
            return;
        const QStringConverter::Encoding encoding = EncodingOf(m_head);
        if (encoding != QStringConverter::Utf8) {
            // This decoder drops the mark it was chosen by and carries a
            // split character over to the next read itself.
            m_decoder.emplace(encoding);
            m_text.append(m_decoder->decode(m_head));
            m_head.clear();
            return;
        }
        if (m_head.startsWith("\xEF\xBB\xBF"))
            m_head.remove(0, 3);
        // Qt's UTF-8 decoder loses the byte after a sequence that a read cut
        // short and that turns out invalid, so whole sequences only go in and
        // any later mark is kept as text.
        m_decoder.emplace(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        m_utf8 = true;
    }
    if (!m_utf8) {
        m_text.append(m_decoder->decode(m_head));
        m_head.clear();
        return;
    }
    const qsizetype whole = m_ended ? m_head.size() : WholeUtf8(m_head);
    m_text.append(m_decoder->decode(QByteArrayView(m_head).first(whole)));
    m_head.remove(0, whole);
}

}
