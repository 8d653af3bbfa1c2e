#include "steam/TextRules.h"

#include "text/Decoding.h"

#include <cstdint>

namespace SteamVDFParser {

QString TrimWhiteSpace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool OrdinalUpperUnits::Next(char16_t& unit) noexcept
{
    if (m_low != 0) {
        unit = m_low;
        m_low = 0;
        return true;
    }
    if (m_position >= m_text.size())
        return false;
    const char16_t u = m_text[m_position].unicode();
    ++m_position;
    if (u < 0x80) {
        // ASCII maps a to z and nothing else, as the Unicode tables do.
        unit = u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
        return true;
    }
    // A pair is mapped as its code point; a lone surrogate is kept as it is,
    // so that two keys that differ only there stay two keys.
    if (QChar::isHighSurrogate(u) && m_position < m_text.size() && QChar::isLowSurrogate(m_text[m_position].unicode())) {
        const char32_t mapped = QChar::toUpper(QChar::surrogateToUcs4(u, m_text[m_position].unicode()));
        ++m_position;
        unit = QChar::highSurrogate(mapped);
        m_low = QChar::lowSurrogate(mapped);
        return true;
    }
    unit = char16_t(QChar::toUpper(u));
    return true;
}

QString OrdinalUpper(QStringView text)
{
    QString upper(text.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(upper.data());
    OrdinalUpperUnits units(text);
    for (char16_t unit = 0; units.Next(unit);)
        *out++ = unit;
    return upper;
}

bool EqualsIgnoreCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    if (a == b)
        return true;
    OrdinalUpperUnits left(a);
    OrdinalUpperUnits right(b);
    char16_t x = 0;
    char16_t y = 0;
    while (left.Next(x)) {
        right.Next(y);
        if (x != y)
            return false;
    }
    return true;
}

std::size_t OrdinalUpperHash(QStringView text) noexcept
{
    // FNV-1a over the upper-case units.
    std::uint64_t hash = 14695981039346656037ULL;
    OrdinalUpperUnits units(text);
    for (char16_t unit = 0; units.Next(unit);) {
        hash = (hash ^ unit) * 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

QString DecodeFileText(QByteArrayView bytes)
{
    return ZEMClient::Text::DecodeByByteOrderMark(bytes);
}

}
