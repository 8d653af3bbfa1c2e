/*
 * Checks ZemApiClient::SanitizeFileName on reserved device names, trailing dots and blanks,
 * bidirectional control characters and over-long names. Each input is compared with the exact
 * expected text, and long results are also held to at most 255 UTF-16 units.
 */
#include "service/ZemApiClient.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

TEST(FileNames, NamesThatWindowsTreatsSpeciallyGetTheirSafeForm)
{
    // Superscript digits one to three after COM or LPT count as device names and get a leading
    // underscore, while COM⁴ and CONIN$x do not. Trailing dots and blanks, the ideographic space
    // U+3000 included, are stripped. Stripping can expose a device name, as "CON. ." becomes
    // "_CON". Bidirectional controls each become one underscore.
    const std::vector<std::pair<QString, QString>> cases {
        { u"COM\u00B9.txt"_s, u"_COM\u00B9.txt"_s },
        { u"com\u00B2"_s, u"_com\u00B2"_s },
        { u"Com\u00B3 .tar.gz"_s, u"_Com\u00B3 .tar.gz"_s },
        { u"LPT\u00B9"_s, u"_LPT\u00B9"_s },
        { u"lpt\u00B3.log"_s, u"_lpt\u00B3.log"_s },
        { u"CONIN$"_s, u"_CONIN$"_s },
        { u"conout$.txt"_s, u"_conout$.txt"_s },
        { u"COM\u2074.txt"_s, u"COM\u2074.txt"_s },
        { u"CONIN$x.txt"_s, u"CONIN$x.txt"_s },
        { u"a. . "_s, u"a"_s },
        { u"name. ."_s, u"name"_s },
        { u"报告 .\u3000."_s, u"报告"_s },
        { u"CON. ."_s, u"_CON"_s },
        { u"evil\u202Etxt.exe"_s, u"evil_txt.exe"_s },
        { u"\u2067abc\u2069.zip"_s, u"_abc_.zip"_s },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(ZemApiClient::SanitizeFileName(input), expected) << input.toStdString();

    // Each of these twelve code points, placed between two letters, is replaced by a single
    // underscore.
    for (const char16_t control : { 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C })
        EXPECT_EQ(ZemApiClient::SanitizeFileName(u"a"_s + QChar(control) + u"b"_s), u"a_b"_s) << int(control);
}

TEST(FileNames, ALongNameKeepsTo255UnitsWithItsExtension)
{
    // The emoji is a surrogate pair of two units. So 125 copies plus ".zip" make 254 units, and a
    // 126th copy would reach 256 and is dropped whole.
    const QString emoji = u"\U0001F600"_s;
    // When the extension would not fit, as with "a." plus 300 b, the name is simply cut to 255.
    // For the device case, the underscore put before NUL counts toward the limit, so 4 + 247
    // blanks + 4 = 255.
    const struct {
        const char* name;
        QString input;
        QString expected;
    } cases[] = {
        { "ascii", QString(300, u'a') + u".zip"_s, QString(251, u'a') + u".zip"_s },
        { "chinese", QString(300, u'文') + u".zip"_s, QString(251, u'文') + u".zip"_s },
        { "a surrogate pair is not split", emoji.repeated(200) + u".zip"_s, emoji.repeated(125) + u".zip"_s },
        { "an extension too long to keep", u"a."_s + QString(300, u'b'), u"a."_s + QString(253, u'b') },
        { "the cut leaves a blank at the end", QString(254, u'a') + u" "_s + QString(10, u'b'), QString(254, u'a') },
        { "the cut leaves a device name", u"NUL"_s + QString(300, u' ') + u"x.txt"_s, u"_NUL"_s + QString(247, u' ') + u".txt"_s },
        { "255 units stay", QString(251, u'c') + u".bin"_s, QString(251, u'c') + u".bin"_s },
    };
    for (const auto& c : cases) {
        const QString safe = ZemApiClient::SanitizeFileName(c.input);
        EXPECT_EQ(safe, c.expected) << c.name;
        EXPECT_LE(safe.size(), 255) << c.name;
    }

    // A name of ten million characters, as a reply could send it.
    const QString huge = QString(10'000'000, u'名') + u".7z"_s;
    // 252 characters plus ".7z" is 255 units, however long the input.
    EXPECT_EQ(ZemApiClient::SanitizeFileName(huge), QString(252, u'名') + u".7z"_s);
}

}
