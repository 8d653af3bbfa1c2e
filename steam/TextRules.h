#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The character rules that Steam's files and paths are read with. They are
// fixed here rather than taken from the locale or Qt's Unicode tables, so that
// every system reads the same file the same way.
namespace SteamVDFParser {

// U+0009..U+000D, U+0020, U+0085, U+00A0 and the Unicode space, line and
// paragraph separators above U+00FF.
bool IsWhiteSpace(QChar c) noexcept;

// None, the empty text and white space only are blank.
bool IsBlank(const std::optional<QString>& text) noexcept;

QString TrimWhiteSpace(const QString& text);

// Upper case by the simple one-to-one mapping of each code point, the same
// for every culture: the form in which keys and paths compare without regard
// to case.
QString OrdinalUpper(QStringView text);
bool EqualsIgnoreCase(QStringView a, QStringView b);

// A whole file's text: UTF-8, unless a byte-order mark selects UTF-8, UTF-16
// or UTF-32 in either byte order. The mark is not part of the text, and bytes
// that are no valid character become U+FFFD, as do a sequence cut off at the
// end and unpaired surrogates.
QString DecodeFileText(const QByteArray& bytes);

}
