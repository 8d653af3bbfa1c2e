#pragma once

#include <cstddef>
#include <string_view>

namespace ZEMClient::Text {

// The character of the well-formed UTF-8 sequence at the start of bytes and
// its length in bytes; a length of 0 where none starts there. Well-formed is
// the strict form: the shortest encoding, no surrogates, nothing past
// U+10FFFF.
struct Utf8Sequence {
    char32_t Character = 0;
    std::size_t Length = 0;
};

Utf8Sequence ReadUtf8Sequence(std::string_view bytes);

}
