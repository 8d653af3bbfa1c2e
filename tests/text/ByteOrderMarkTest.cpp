/*
 * Checks how the text layer reads a leading byte-order mark. For each input it checks the encoding
 * the mark chooses, how many bytes the mark takes, and the text that decoding by the mark gives.
 * It also checks when a reader must wait for more bytes before it can decide.
 */
#include "text/ByteOrderMark.h"
#include "text/Decoding.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

TEST(ByteOrderMark, TheMarkChoosesTheEncodingAndIsDropped)
{
    // Each case pairs raw bytes with the encoding and mark length that ByteOrderMarkOf should
    // report, and with the text that DecodeByByteOrderMark should give; a Length of 0 means no
    // mark, and then the cases expect UTF-8.
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringConverter::Encoding encoding;
        qsizetype length;
        QString text;
    };
    // Only the first mark is dropped, so a repeated mark decodes as U+FEFF. The longer utf-32 le
    // mark wins over its utf-16 le prefix, and a head too short for it falls back to utf-16 le.
    // Malformed units come out as U+FFFD.
    const Case cases[] = {
        { "no mark", "补丁"_ba, QStringConverter::Utf8, 0, u"补丁"_s },
        { "utf-8", "\xEF\xBB\xBFok"_ba, QStringConverter::Utf8, 3, u"ok"_s },
        { "utf-8, a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBFok"_ba, QStringConverter::Utf8, 3, u"\uFEFFok"_s },
        { "utf-16 le", QByteArray("\xFF\xFE\x65\x88", 4), QStringConverter::Utf16LE, 2, u"补"_s },
        { "utf-16 be, a second mark is text", QByteArray("\xFE\xFF\xFE\xFF\0a", 6), QStringConverter::Utf16BE, 2, u"\uFEFFa"_s },
        { "utf-32 le, not utf-16 le", QByteArray("\xFF\xFE\0\0a\0\0\0", 8), QStringConverter::Utf32LE, 4, u"a"_s },
        { "utf-32 be", QByteArray("\0\0\xFE\xFF\0\x01\xF6\0", 8), QStringConverter::Utf32BE, 4, u"\U0001F600"_s },
        { "utf-16 le cut short of a utf-32 mark", QByteArray("\xFF\xFE\0", 3), QStringConverter::Utf16LE, 2, u"\uFFFD"_s },
        { "utf-16 lone surrogate", QByteArray("\xFF\xFE\x3D\xD8", 4), QStringConverter::Utf16LE, 2, u"\uFFFD"_s },
        { "utf-32 beyond U+10FFFF", QByteArray("\xFF\xFE\0\0\x0D\x50\xFE\0", 8), QStringConverter::Utf32LE, 4, u"\uFFFD"_s },
        { "half a utf-8 mark is no mark", "\xEF\xBB"_ba, QStringConverter::Utf8, 0, u"\uFFFD\uFFFD"_s },
        { "empty", QByteArray(), QStringConverter::Utf8, 0, QString() },
    };
    for (const auto& c : cases) {
        const Text::ByteOrderMark mark = Text::ByteOrderMarkOf(c.bytes);
        EXPECT_EQ(mark.Encoding, c.encoding) << c.name;
        EXPECT_EQ(mark.Length, c.length) << c.name;
        EXPECT_EQ(Text::DecodeByByteOrderMark(c.bytes), c.text) << c.name;
    }
}

TEST(ByteOrderMark, AReaderWaitsWhileTheFirstBytesMayStillBecomeAMark)
{
    // MayBecomeByteOrderMark stays true while the head is a proper prefix of some mark, even when
    // the head is empty. Once a whole mark or a byte that fits no mark arrives, it turns false;
    // the full utf-16 le mark stays true, because two zero bytes more would make the utf-32 le
    // mark.
    struct Case {
        QByteArray head;
        bool mayBecome;
    };
    const Case cases[] = {
        { QByteArray(), true },
        { "\xEF"_ba, true },
        { "\xEF\xBB"_ba, true },
        { "\xEF\xBB\xBF"_ba, false },
        { "\xFF"_ba, true },
        { "\xFF\xFE"_ba, true },
        { QByteArray("\xFF\xFE\0", 3), true },
        { QByteArray("\xFF\xFE\0\0", 4), false },
        { QByteArray("\xFF\xFE\x61", 3), false },
        { QByteArray("\0", 1), true },
        { QByteArray("\0\0\xFE", 3), true },
        { QByteArray("\0a", 2), false },
        { "a"_ba, false },
    };
    // The head is printed in hex because most heads are not readable text.
    for (const auto& c : cases)
        EXPECT_EQ(Text::MayBecomeByteOrderMark(c.head), c.mayBecome) << c.head.toHex().toStdString();
}

}
