#pragma once

#include "text/Blank.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

// The character rules that Steam's files and paths are read with. They are
// fixed here rather than taken from the locale or Qt's Unicode tables, so that
// every system reads the same file the same way.
namespace SteamVDFParser {

// White space and blank text by the rules every reader of outside text shares.
using ZEMClient::Text::IsBlank;
using ZEMClient::Text::IsWhiteSpace;

QString TrimWhiteSpace(const QString& text);

// Upper case by the simple one-to-one mapping of each code point, the same
// for every culture: the form in which keys and paths compare without regard
// to case.
QString OrdinalUpper(QStringView text);
bool EqualsIgnoreCase(QStringView a, QStringView b);

// A hash of OrdinalUpper(text), so that texts equal without regard to case
// hash alike; neither it nor EqualsIgnoreCase builds the upper-case text.
std::size_t OrdinalUpperHash(QStringView text) noexcept;

// The code units of OrdinalUpper(text), one at a time. It has the same
// length as the text: a pair maps as one code point to a pair, every other
// unit to one unit.
class OrdinalUpperUnits final {
public:
    explicit OrdinalUpperUnits(QStringView text) noexcept
        : m_text(text)
    {
    }

    // The next unit, or false at the end.
    bool Next(char16_t& unit) noexcept;

private:
    QStringView m_text;
    qsizetype m_position = 0;
    char16_t m_low = 0;
};

// A whole file's text: UTF-8, unless a byte-order mark selects UTF-8, UTF-16
// or UTF-32 in either byte order. The mark is not part of the text, and bytes
// that are no valid character become U+FFFD, as do a sequence cut off at the
// end and unpaired surrogates.
QString DecodeFileText(QByteArrayView bytes);

}
