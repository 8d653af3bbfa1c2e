/*
 * Checks BodyText::Decode on bodies that end in the middle of a character or hold invalid code
 * units, for UTF-8, UTF-16 and UTF-32. The form is chosen by the content type's charset or by a
 * byte order mark. Each case pairs raw bytes with the expected text, where every broken sequence
 * becomes U+FFFD and the valid characters around it are kept.
 */
#include "service/BodyText.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

TEST(BodyText, NoCutOffSequenceOrUnpairedSurrogateSurvives)
{
    struct Case {
        const char* name;
        QByteArray body;
        const char* contentType;
        QString text;
    };
    // With no charset, the body is read as UTF-8 unless a byte order mark names another form, and
    // the mark itself is not part of the text. Charset names match in any case and may be quoted.
    // A reversed surrogate pair gives one replacement per unit, while an ordered pair gives one
    // character.
    const Case cases[] = {
        { "utf-8 cut off at the end", "abc\xE4\xB8"_ba, "application/json", u"abc\uFFFD\uFFFD"_s },
        { "utf-8 cut off at the end, charset named", "abc\xE4"_ba, "application/json; charset=utf-8", u"abc\uFFFD"_s },
        { "utf-8 whole", "abc\xE4\xB8\xAD"_ba, "application/json", u"abc中"_s },
        { "utf-16 le odd byte at the end", QByteArray("a\0b", 3), "text/plain; charset=utf-16le", u"a\uFFFD"_s },
        { "utf-16 le one byte alone", "a"_ba, "text/plain; charset=utf-16le", u"\uFFFD"_s },
        { "utf-16 by mark, one byte after it", QByteArray("\xFF\xFE\x00", 3), "", u"\uFFFD"_s },
        { "utf-16 be high surrogate at the end", QByteArray("\0a\xD8\x3D", 4), "text/plain; charset=\"UTF-16BE\"", u"a\uFFFD"_s },
        { "utf-16 by mark, low surrogate alone", QByteArray("\xFF\xFE\x00\xDC\x61\0", 6), "", u"\uFFFDa"_s },
        { "utf-16 reversed pair", QByteArray("\x00\xDE\x3D\xD8", 4), "text/plain; charset=utf-16le", u"\uFFFD\uFFFD"_s },
        { "utf-16 pair kept", QByteArray("\x3D\xD8\x00\xDE", 4), "text/plain; charset=utf-16le", u"\U0001F600"_s },
        { "utf-32 beyond U+10FFFF", QByteArray("\0\0\x11\0", 4), "text/plain; charset=utf-32le", u"\uFFFD"_s },
        { "utf-32 far beyond U+10FFFF", QByteArray("\0\0\x40\0b\0\0\0\xFF\xFF\xFF\xFF", 12), "text/plain; charset=utf-32le",
            u"\uFFFDb\uFFFD"_s },
        { "utf-32 by mark, big-endian", QByteArray("\0\0\xFE\xFF\0\x01\xF6\0\x7F\0\0\0", 12), "", u"\U0001F600\uFFFD"_s },
        { "utf-32 without order or mark is little-endian", QByteArray("a\0\0\0\0\0\0a", 8), "text/plain; charset=utf-32", u"a\uFFFD"_s },
        { "utf-32 surrogate code point", QByteArray("\0\0\xD8\0", 4), "text/plain; charset=utf-32be", u"\uFFFD"_s },
        { "utf-32 cut off at the end", QByteArray("a\0\0\0b\0", 6), "text/plain; charset=utf-32le", u"a\uFFFD"_s },
    };
    // Each failure is labelled with the name of its case.
    for (const auto& c : cases)
        EXPECT_EQ(BodyText::Decode(c.body, c.contentType), c.text) << c.name;
}

}
