/*
 * Checks UTF-32 decoding in either byte order, both whole and in chunks. Each four-byte unit that
 * is not a Unicode scalar value becomes one U+FFFD, and so does a partial unit at the end.
 */
#include "text/Utf32Decoder.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ZEMClient;
using namespace Qt::StringLiterals;
using Order = Text::Utf32Decoder::ByteOrder;

namespace {

struct Case {
    const char* name;
    QByteArray bytes;
    Order order;
    QString text;
};

// Values above U+10FFFF and surrogate code points are rejected one unit at a time, so decoding
// resumes at the next four bytes, as "far beyond, then a letter" shows. A mark is decoded as
// U+FEFF, not stripped, and one to three leftover bytes give one replacement character.
const Case Cases[] = {
    { "ascii, little-endian", QByteArray("a\0\0\0b\0\0\0", 8), Order::LittleEndian, u"ab"_s },
    { "chinese, big-endian", QByteArray("\0\0\x88\x65\0\0\x4E\x01", 8), Order::BigEndian, u"补丁"_s },
    { "beyond the basic plane", QByteArray("\0\xF6\x01\0", 4), Order::LittleEndian, u"\U0001F600"_s },
    { "U+10FFFF is the last", QByteArray("\0\x10\xFF\xFF", 4), Order::BigEndian, u"\U0010FFFF"_s },
    { "just beyond U+10FFFF", QByteArray("\0\0\x11\0", 4), Order::LittleEndian, u"\uFFFD"_s },
    { "far beyond, then a letter", QByteArray("\xFF\xFF\xFF\xFF\0\0\0z", 8), Order::BigEndian, u"\uFFFDz"_s },
    { "the loader's bad unit", QByteArray("\x0D\x50\xFE\x00", 4), Order::LittleEndian, u"\uFFFD"_s },
    { "high surrogate code point", QByteArray("\0\xD8\0\0", 4), Order::LittleEndian, u"\uFFFD"_s },
    { "low surrogate code point", QByteArray("\0\0\xDF\xFF", 4), Order::BigEndian, u"\uFFFD"_s },
    { "a mark is text", QByteArray("\xFF\xFE\0\0", 4), Order::LittleEndian, u"\uFEFF"_s },
    { "cut off after one byte", QByteArray("a\0\0\0b", 5), Order::LittleEndian, u"a\uFFFD"_s },
    { "cut off after three bytes", QByteArray("\0\0\0a\0\0\0", 7), Order::BigEndian, u"a\uFFFD"_s },
    { "empty", QByteArray(), Order::LittleEndian, QString() },
};

TEST(Utf32Decoder, EachBadUnitBecomesOneReplacementCharacter)
{
    for (const auto& c : Cases)
        EXPECT_EQ(Text::Utf32Decoder::DecodeAll(c.bytes, c.order), c.text) << c.name;
}

TEST(Utf32Decoder, AUnitCutAcrossChunksDecodesWhole)
{
    for (const auto& c : Cases) {
        // Chunk sizes 1, 2 and 3 split units part way, size 5 spans a unit boundary plus one byte,
        // and size plus one feeds everything at once.
        for (const qsizetype chunk : { qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), c.bytes.size() + 1 }) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            // The decoder keeps the bytes of a split unit between Decode calls; Finish turns any
            // leftover bytes into U+FFFD.
            Text::Utf32Decoder decoder(c.order);
            QString text;
            for (qsizetype at = 0; at < c.bytes.size(); at += chunk)
                text.append(decoder.Decode(QByteArrayView(c.bytes).sliced(at, std::min(chunk, c.bytes.size() - at))));
            text.append(decoder.Finish());
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(Utf32Decoder, ALongTextOnTheHeap)
{
    // Holds 70000 code points of four bytes each, which makes more than 280000 bytes, far larger
    // than any case in the table.
    const QString line = QString(70000, u'长') + u"\U0001F600 end";
    QByteArray bytes;
    // Each code point is written big-endian by hand, with shifts of 24, 16, 8 and 0, so U+1F600
    // becomes 00 01 F6 00.
    for (const char32_t point : line.toUcs4()) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(static_cast<char>((point >> shift) & 0xFF));
    }
    EXPECT_EQ(Text::Utf32Decoder::DecodeAll(bytes, Order::BigEndian), line);
}

}
