#include "text/Blank.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

TEST(Blank, NoneEmptyAndWhiteSpaceOnlyAreBlank)
{
    struct Case {
        const char* name;
        std::optional<QString> text;
        bool blank;
    };
    const Case cases[] = {
        { "none", std::nullopt, true },
        { "empty", QString(), true },
        { "blanks and line ends", u" \t\r\n\v\f"_s, true },
        { "ideographic and no-break spaces", u"\u3000\u00A0\u2007\u202F"_s, true },
        { "line and paragraph separators, next line", u"\u2028\u2029\u0085"_s, true },
        { "a long run of spaces", QString(10000, u' '), true },
        { "a letter among spaces", u"  补丁.zip  "_s, false },
        { "zero-width space is no white space", u"\u200B"_s, false },
        { "byte-order mark is no white space", u"\uFEFF"_s, false },
        { "mongolian vowel separator is no white space", u"\u180E"_s, false },
        { "NUL", QString(QChar(u'\0')), false },
        { "a lone surrogate", QString(QChar(0xD800)), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::IsBlank(c.text), c.blank) << c.name;
}

// The white space of Steam's files and the blank test of the service's
// replies used to be two rules: the fixed set here and Qt's QChar::isSpace
// (through QString::trimmed). They must agree on every UTF-16 unit, or text
// that one reader takes as blank another would not.
TEST(Blank, TheFixedSetAgreesWithQtOnEveryUnit)
{
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QChar c(static_cast<char16_t>(u));
        EXPECT_EQ(Text::IsWhiteSpace(c), c.isSpace()) << int(u);
        EXPECT_EQ(Text::IsBlank(QString(c)), QString(c).trimmed().isEmpty()) << int(u);
    }
}

}
