/*
 * Decode assembles four-byte units in the chosen byte order and carries up to three leftover bytes
 * in m_partial between calls. Finish turns leftover bytes into one U+FFFD. DecodeAll runs both on
 * a single buffer.
 */
#include "text/Utf32Decoder.h"

namespace ZEMClient::Text {

Utf32Decoder::Utf32Decoder(ByteOrder order) noexcept
    : m_order(order)
{
}

void Utf32Decoder::Append(QString& text, const unsigned char* unit) const
{
    const bool big = m_order == ByteOrder::BigEndian;
    char32_t code = 0;
    // The code point is built most significant byte first. For little-endian bytes 41 00 00 00 the
    // index runs 3 down to 0, giving 0x41.
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | unit[big ? i : 3 - i];
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        text.append(QChar(QChar::ReplacementCharacter));
    else if (QChar::requiresSurrogates(code))
        text.append(QChar(QChar::highSurrogate(code))).append(QChar(QChar::lowSurrogate(code)));
    else
        text.append(QChar(static_cast<char16_t>(code)));
}

QString Utf32Decoder::Decode(QByteArrayView bytes)
{
    QString text;
    text.reserve((m_partialSize + bytes.size()) / 4 + 1);
    qsizetype at = 0;
    if (m_partialSize > 0) {
        while (m_partialSize < 4 && at < bytes.size())
            m_partial[m_partialSize++] = static_cast<unsigned char>(bytes[at++]);
        // The unit is still incomplete: every byte of this call went into m_partial and nothing is
        // emitted.
        if (m_partialSize < 4)
            return text;
        Append(text, m_partial.data());
        m_partialSize = 0;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (; at + 4 <= bytes.size(); at += 4)
        Append(text, data + at);
    // At most three bytes remain here and m_partialSize is 0, so m_partial cannot overflow.
    while (at < bytes.size())
        m_partial[m_partialSize++] = data[at++];
    return text;
}

QString Utf32Decoder::Finish()
{
    if (m_partialSize == 0)
        return {};
    m_partialSize = 0;
    return QString(QChar(QChar::ReplacementCharacter));
}

QString Utf32Decoder::DecodeAll(QByteArrayView bytes, ByteOrder order)
{
    Utf32Decoder decoder(order);
    QString text = decoder.Decode(bytes);
    text.append(decoder.Finish());
    return text;
}

}
