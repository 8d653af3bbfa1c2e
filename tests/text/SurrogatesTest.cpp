/*
 * Checks the repair of unpaired UTF-16 surrogates, both in one call on a whole text and through
 * SurrogateMender fed in chunks. Both tests use one case table, so the two paths must agree.
 */
#include "text/Surrogates.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

struct Case {
    const char* name;
    QString text;
    QString mended;
};

// Builds a QString one unit at a time, since a lone surrogate cannot be written as a universal
// character name in a C++ literal.
QString Units(std::initializer_list<char16_t> units)
{
    QString text;
    for (const char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

// Each lone high or low surrogate becomes one U+FFFD and a valid pair stays. In "two highs then a
// low" only the first high is orphaned, because the second one pairs with the low.
const Case Cases[] = {
    { "plain text", u"补丁 ok"_s, u"补丁 ok"_s },
    { "a pair", u"a\U0001F600b"_s, u"a\U0001F600b"_s },
    { "high surrogate alone", Units({ u'a', 0xD83D, u'b' }), u"a\uFFFDb"_s },
    { "low surrogate alone", Units({ 0xDE00, u'b' }), u"\uFFFDb"_s },
    { "reversed pair", Units({ 0xDE00, 0xD83D }), u"\uFFFD\uFFFD"_s },
    { "two highs then a low", Units({ 0xD83D, 0xD83D, 0xDE00 }), u"\uFFFD\U0001F600"_s },
    { "high surrogate at the end", Units({ u'x', 0xD83D }), u"x\uFFFD"_s },
    { "a pair then a lone low", Units({ 0xD83D, 0xDE00, 0xDE00 }), u"\U0001F600\uFFFD"_s },
    { "empty", QString(), QString() },
};

TEST(Surrogates, UnpairedOnesBecomeReplacementCharacters)
{
    for (const auto& c : Cases)
        EXPECT_EQ(Text::ReplaceUnpairedSurrogates(c.text), c.mended) << c.name;
}

// A pair cut across two chunks stays a pair, whatever the cut.
TEST(Surrogates, ChunksGiveWhatTheWholeTextGives)
{
    for (const auto& c : Cases) {
        // Chunk sizes 1, 2 and 3 cut pairs at every offset, while size plus one puts the whole
        // text in a single chunk.
        for (const qsizetype chunk : { qsizetype(1), qsizetype(2), qsizetype(3), c.text.size() + 1 }) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            Text::SurrogateMender mender;
            QString mended;
            for (qsizetype at = 0; at < c.text.size(); at += chunk)
                mended.append(mender.Mend(QStringView(c.text).sliced(at, std::min(chunk, c.text.size() - at))));
            // Finish flushes a high surrogate still held at the end as U+FFFD, so it must follow
            // the last chunk.
            mended.append(mender.Finish());
            EXPECT_EQ(mended, c.mended);
        }
    }
}

TEST(Surrogates, AHeldHighSurrogateWaitsForTheNextChunk)
{
    Text::SurrogateMender mender;
    // A high surrogate ending a chunk is held back. An empty chunk keeps it held and the next low
    // completes the pair; after Finish the mender is empty again, so a second Finish gives
    // nothing.
    EXPECT_EQ(mender.Mend(Units({ u'a', 0xD83D })), u"a"_s);
    EXPECT_EQ(mender.Mend(QStringView()), QString());
    EXPECT_EQ(mender.Mend(Units({ 0xDE00 })), u"\U0001F600"_s);
    EXPECT_EQ(mender.Finish(), QString());
    EXPECT_EQ(mender.Mend(Units({ 0xD83D })), QString());
    EXPECT_EQ(mender.Finish(), u"\uFFFD"_s);
    EXPECT_EQ(mender.Finish(), QString());
}

}
