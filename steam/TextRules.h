#pragma once

#include "text/Blank.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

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

// A whole file's text: UTF-8, unless a byte-order mark selects UTF-8, UTF-16
// or UTF-32 in either byte order. The mark is not part of the text, and bytes
// that are no valid character become U+FFFD, as do a sequence cut off at the
// end and unpaired surrogates.
QString DecodeFileText(const QByteArray& bytes);

}
