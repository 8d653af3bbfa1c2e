/*
 * Checks that OemText turns bytes from the OEM code page into UTF-8 text, reading them as code
 * page 437 where the system gives no OEM code page.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage, ReadsCodePage437WhereTheSystemHasNoOemCodePage)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        { "plain name.txt", "plain name.txt" },
        { "caf\x82 men\xA3.txt", "café menú.txt" },
        // Control bytes are the glyphs DOS drew for them.
        { "\x01smile\x7F", "☺smile⌂" },
        { "\xC1\xAA\xCD\xA8", "┴¬═¿" },
        { "\xFF", "\u00A0" },
        { "", "" },
    };
    // Each failure also prints the input bytes, so it shows which case went wrong.
    for (const Case& c : cases)
        EXPECT_EQ(Platform::OemText(c.bytes), c.text) << c.bytes;
}

}
