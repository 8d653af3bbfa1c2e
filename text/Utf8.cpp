/*
 * Reads one strict UTF-8 sequence. The lead byte fixes the length and the payload bits, the
 * allowed range of the second byte excludes forbidden forms, and each later byte must be a
 * continuation byte.
 */
#include "text/Utf8.h"

namespace ZEMClient::Text {

Utf8Sequence ReadUtf8Sequence(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return { lead, 1 };
    Utf8Sequence sequence;
    // The second byte's range rules out overlong forms, surrogates and
    // characters past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        sequence = { char32_t(lead & 0x1F), 2 };
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence = { char32_t(lead & 0x0F), 3 };
        // E0 needs A0..BF to avoid overlong three-byte forms, and ED needs 80..9F to exclude
        // surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence = { char32_t(lead & 0x07), 4 };
        // Likewise, F0 starts at 90 to avoid overlong forms, and F4 stops at 8F so nothing passes
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    // Length is at least 2 here, so at(1) is read only once the size check has passed. A sequence
    // cut short by the end of the bytes counts as none.
    if (bytes.size() < sequence.Length || at(1) < low || at(1) > high)
        return {};
    for (std::size_t i = 1; i < sequence.Length; ++i) {
        if (i > 1 && (at(i) < 0x80 || at(i) > 0xBF))
            return {};
        sequence.Character = (sequence.Character << 6) | (at(i) & 0x3F);
    }
    return sequence;
}

}
