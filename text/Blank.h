#pragma once

#include <QChar>
#include <QString>

#include <optional>

namespace ZEMClient::Text {

// U+0009..U+000D, U+0085 and the Unicode space, line and paragraph separators
// (U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). The set is fixed here rather than read from the Unicode tables of
// whatever Qt the program runs on, so every system reads the same text alike.
bool IsWhiteSpace(QChar c) noexcept;

// None, the empty text and white space only are blank.
bool IsBlank(const std::optional<QString>& text) noexcept;

}
