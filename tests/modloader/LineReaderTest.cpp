/*
 * Checks how LineReader splits a byte source into lines and decodes them. Each test gives it a
 * callable that copies bytes into the reader's buffer and returns the count, with zero meaning the
 * end, and collects lines from ReadLine until it gives no value. ReadAll and ReadStream cut the
 * input into reads of a fixed size, so line ends, byte-order marks and multi-byte characters fall
 * across reads. InParts gives one prepared part per read and counts the reads, so a test can check
 * that a line is handed out before more is asked for.
 */
#include "modloader/LineReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using PMLCommunicate::LineReader;
using namespace Qt::StringLiterals;

namespace {

// Hands out the bytes in chunks of at most that many bytes, so that line ends and
// byte-order marks also arrive split over two reads.
std::vector<QString> ReadAll(const std::string& bytes, std::size_t chunk)
{
    // The lambda captures offset and bytes by reference; both outlive the reader, which is
    // destroyed when this function returns.
    std::size_t offset = 0;
    LineReader reader([&](char* buffer, std::size_t size) {
        // The count is the least of the reader's free space, the chunk and what is left, so it
        // becomes 0 at the end of the bytes, which ends the stream; 10 bytes in chunks of 3 come
        // as reads of 3, 3, 3, 1 and then 0.
        const std::size_t count = std::min({ size, chunk, bytes.size() - offset });
        std::memcpy(buffer, bytes.data() + offset, count);
        offset += count;
        return count;
    });
    std::vector<QString> lines;
    while (const std::optional<QString> line = reader.ReadLine())
        lines.push_back(*line);
    return lines;
}

// Taking unsigned char lets values such as 0xFF be listed without the narrowing error that braced
// initialisation of a signed char would raise.
std::string Bytes(std::initializer_list<unsigned char> values)
{
    return std::string(values.begin(), values.end());
}

std::string Utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes;
    for (const char16_t unit : text) {
        // Each code unit is split into its high and low byte, and big-endian puts the high byte
        // first: unit 0x1234 gives 12 34, or 34 12 for little-endian.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? std::string { high, low } : std::string { low, high };
    }
    return bytes;
}

std::string Utf32(const std::u32string& text, bool bigEndian)
{
    std::string bytes;
    for (const char32_t point : text) {
        std::string unit;
        // The bytes are taken lowest first, which is little-endian, and reversing the four gives
        // big-endian: 0x1F600 gives 00 F6 01 00, reversed to 00 01 F6 00.
        for (int shift = 0; shift < 32; shift += 8)
            unit += static_cast<char>((point >> shift) & 0xFF);
        if (bigEndian)
            std::reverse(unit.begin(), unit.end());
        bytes += unit;
    }
    return bytes;
}

// Each read gives the next part whole, as a loader that writes and then
// waits does; reads counts them.
LineReader::Source InParts(const std::vector<std::string>& parts, std::size_t& reads)
{
    // The size the reader offers is ignored, so each part must fit its buffer. reads is both the
    // index of the next part and the count of calls that gave data; calls after the last part
    // return 0 without counting.
    return [&parts, &reads](char* buffer, std::size_t) {
        if (reads >= parts.size())
            return std::size_t(0);
        const std::string& part = parts[reads++];
        std::memcpy(buffer, part.data(), part.size());
        return part.size();
    };
}

// A named input and the lines it must yield, in order.
struct Case {
    const char* name;
    std::string bytes;
    std::vector<QString> lines;
};

TEST(LineReader, SplitsAndDecodesWhateverTheLoaderWrites)
{
    const QString chinese = QStringLiteral("补丁已应用 ✓");
    // In the expected lines, CR LF is one line end and a lone CR or LF is one each, so "\r\n\n\r"
    // gives three empty lines. A last line without an end is still given, a final CR adds no empty
    // line, and a byte-order mark is dropped only at the very start.
    const std::vector<Case> cases {
        { "all three line ends", "a\r\nb\nc\rd\r\n", { u"a"_s, u"b"_s, u"c"_s, u"d"_s } },
        { "empty lines stay lines", "\r\n\n\rx\r\r\n", { u""_s, u""_s, u""_s, u"x"_s, u""_s } },
        { "a last line without an end", "first\nlast", { u"first"_s, u"last"_s } },
        { "a CR as the very last byte", "only\r", { u"only"_s } },
        { "nothing at all", "", {} },
        { "UTF-8 without a mark", chinese.toStdString() + "\n", { chinese } },
        { "UTF-8 mark", "\xEF\xBB\xBFPATCH_COMPLETE\r\n", { u"PATCH_COMPLETE"_s } },
        { "UTF-16 LE mark", Bytes({ 0xFF, 0xFE }) + Utf16(u"补丁\r\nok", false), { u"补丁"_s, u"ok"_s } },
        { "UTF-16 BE mark", Bytes({ 0xFE, 0xFF }) + Utf16(u"补丁\nok\n", true), { u"补丁"_s, u"ok"_s } },
        { "UTF-32 LE mark", Bytes({ 0xFF, 0xFE, 0, 0 }) + Utf32(U"\U0001F600 x\r", false), { u"\U0001F600 x"_s } },
        { "UTF-32 BE mark", Bytes({ 0, 0, 0xFE, 0xFF }) + Utf32(U"y\r\nz", true), { u"y"_s, u"z"_s } },
        { "a mark only at the start counts",
            "a\n\xEF\xBB\xBF"
            "b\n",
            { u"a"_s, u"\uFEFFb"_s } },
        { "invalid UTF-8 is replaced", "bad\xC3(\n", { u"bad\uFFFD("_s } },
    };
    for (const Case& c : cases) {
        // One-byte reads split every CR LF, byte-order mark and multi-byte character, so each case
        // must yield the same lines whatever the read size.
        for (const std::size_t chunk : { std::size_t(1024), std::size_t(3), std::size_t(1) }) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            EXPECT_EQ(ReadAll(c.bytes, chunk), c.lines);
        }
    }
}

TEST(LineReader, NoLineCarriesAnUnpairedSurrogate)
{
    // Every unit that cannot form a valid character must come out as U+FFFD, so no line holds a
    // lone surrogate.
    const std::vector<Case> cases {
        { "UTF-32 LE unit beyond U+10FFFF, then a cut-off unit", Bytes({ 0xFF, 0xFE, 0, 0, 0x0D, 0x50, 0xFE, 0, 0x41, 0x0A }),
            { u"\uFFFD\uFFFD"_s } },
        { "UTF-32 BE surrogate code point",
            Bytes({ 0, 0, 0xFE, 0xFF }) + Utf32(U"a", true) + Bytes({ 0, 0, 0xD8, 0x3D }) + Utf32(U"\n", true), { u"a\uFFFD"_s } },
        { "UTF-32 cut off at the end", Bytes({ 0xFF, 0xFE, 0, 0 }) + Utf32(U"ok\n", false) + Bytes({ 0x41 }), { u"ok"_s, u"\uFFFD"_s } },
        { "UTF-16 LE lone high surrogate before the line end",
            Bytes({ 0xFF, 0xFE }) + Utf16(u"a", false) + Bytes({ 0x3D, 0xD8 }) + Utf16(u"\r\nb", false), { u"a\uFFFD"_s, u"b"_s } },
        { "UTF-16 BE lone low surrogate", Bytes({ 0xFE, 0xFF, 0xDE, 0x00 }) + Utf16(u"x\n", true), { u"\uFFFDx"_s } },
        { "UTF-16 high surrogate as the last unit", Bytes({ 0xFF, 0xFE }) + Utf16(u"end\n", false) + Bytes({ 0x3D, 0xD8 }),
            { u"end"_s, u"\uFFFD"_s } },
        { "UTF-16 pair kept", Bytes({ 0xFF, 0xFE }) + Utf16(u"\U0001F600 补丁\n", false), { u"\U0001F600 补丁"_s } },
        { "UTF-8 cut off at the end", "ok\n\xE4\xB8", { u"ok"_s, u"\uFFFD\uFFFD"_s } },
        { "UTF-16 odd byte at the end", Bytes({ 0xFE, 0xFF }) + Utf16(u"z", true) + Bytes({ 0x41 }), { u"z\uFFFD"_s } },
    };
    for (const Case& c : cases) {
        // The whole input as one read is tried as well, so a unit cut off at the end of the stream
        // is seen both with and without split reads.
        for (const std::size_t chunk : { std::size_t(1), std::size_t(3), c.bytes.size() }) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
            EXPECT_EQ(ReadAll(c.bytes, chunk), c.lines);
        }
    }
}

TEST(LineReader, ALongLineComesWholeAcrossManyReads)
{
    // 5000 three-byte characters plus "end" make 15,003 bytes, so in 1024-byte reads the first
    // line spans 15 reads; the 3000 x's after the CR LF form a second line that has no end.
    const QString line = QString(5000, u'长') + u"end";
    const std::string bytes = line.toStdString() + "\r\n" + std::string(3000, 'x');
    const std::vector<QString> lines = ReadAll(bytes, 1024);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line);
    EXPECT_EQ(lines[1], QString(3000, u'x'));
}

TEST(LineReader, ALineIsGivenAsSoonAsItsEndArrives)
{
    // The loader writes a line and then waits; the reader must not ask for
    // more before handing out what has come.
    const std::vector<std::string> parts { "one\n", "two\r\n" };
    std::size_t reads = 0;
    // reads is checked after each line: 1 after "one" shows that the reader stopped at the LF,
    // where another read would block on a loader that is waiting.
    LineReader reader(InParts(parts, reads));
    EXPECT_EQ(reader.ReadLine(), u"one"_s);
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(reader.ReadLine(), u"two"_s);
    EXPECT_EQ(reads, 2u);
    EXPECT_EQ(reader.ReadLine(), std::nullopt);
}

}

namespace {

// A stream of the bytes given, then the same filler byte for as long as asked,
// then the tail; nothing of it is held in memory at once.
struct Stream {
    std::string head;
    std::size_t filler = 0;
    std::string tail;
};

std::vector<QString> ReadStream(const Stream& stream, std::size_t chunk)
{
    std::size_t offset = 0;
    const std::size_t total = stream.head.size() + stream.filler + stream.tail.size();
    LineReader reader([&](char* buffer, std::size_t size) {
        const std::size_t count = std::min({ size, chunk, total - offset });
        // The offset of each byte chooses head, filler or tail, so a line of 10 MiB is produced as
        // it is read rather than stored.
        for (std::size_t i = 0; i < count; ++i, ++offset) {
            if (offset < stream.head.size())
                buffer[i] = stream.head[offset];
            else if (offset < stream.head.size() + stream.filler)
                buffer[i] = 'x';
            else
                buffer[i] = stream.tail[offset - stream.head.size() - stream.filler];
        }
        return count;
    });
    std::vector<QString> lines;
    while (const std::optional<QString> line = reader.ReadLine())
        lines.push_back(*line);
    return lines;
}

}

TEST(LineReader, ALineLongerThanTheBoundKeepsItsStartAndIsMarkedCut)
{
    // Max is the longest line kept whole; a longer line keeps its first Max characters and gets …
    // appended, as cut shows.
    constexpr qsizetype Max = LineReader::MaxLineLength;
    const QString cut = QString(Max, u'x') + u'…';
    const QString pair = u"\U0001F600"_s;
    struct Bounded {
        const char* name;
        Stream stream;
        std::vector<QString> lines;
    };
    // After a cut, the rest of that line up to its end is dropped and the next line comes whole.
    // With 2·Max x's followed by "\r\n\r\n", the first CR LF ends the cut line and the second
    // gives an empty line.
    const std::vector<Bounded> cases {
        { "exactly the bound stays whole", { "", std::size_t(Max), "\r\nnext\r\n" }, { QString(Max, u'x'), u"next"_s } },
        { "one more is cut", { "", std::size_t(Max) + 1, "\r\nnext\r\n" }, { cut, u"next"_s } },
        { "ten MiB in one line, then the next line whole", { "", std::size_t(10) << 20, "\nnext\n" }, { cut, u"next"_s } },
        { "an endless line that the stream ends", { "", std::size_t(3) << 20, "" }, { cut } },
        { "the line end of a cut line split over CR LF", { "", std::size_t(Max) * 2, "\r\n\r\n" }, { cut, u""_s } },
        // A pair that would be parted by the cut goes whole with the rest.
        { "a surrogate pair across the bound", { std::string(std::size_t(Max) - 1, 'x') + pair.toStdString(), 10, "\n" },
            { QString(Max - 1, u'x') + u'…' } },
        { "a short line before a long one", { "短 line\r\n", std::size_t(Max) * 3, "" }, { u"短 line"_s, cut } },
    };
    for (const Bounded& c : cases) {
        for (const std::size_t chunk : { std::size_t(1024), std::size_t(7) }) {
            // Seven-byte reads are skipped for fillers over 1 MiB; at seven bytes the 10 MiB case
            // alone would take about 1.5 million reads.
            if (chunk == 7 && c.stream.filler > (std::size_t(1) << 20))
                continue;
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
            const std::vector<QString> lines = ReadStream(c.stream, chunk);
            ASSERT_EQ(lines.size(), c.lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i] == c.lines[i]) << "line " << i << " has " << lines[i].size() << " characters";
        }
    }
}

TEST(LineReader, ABufferedLineIsGivenWithoutReadingMore)
{
    const std::vector<std::string> parts { "one\ntwo\r\nthr", "ee\r", "\nfour" };
    std::size_t reads = 0;
    LineReader reader(InParts(parts, reads));
    // Before any read the buffer is empty, so ReadBufferedLine gives nothing, and reads stays 0
    // because it never calls the source.
    EXPECT_EQ(reader.ReadBufferedLine(), std::nullopt);
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(reader.ReadLine(), u"one"_s);
    EXPECT_EQ(reader.ReadBufferedLine(), u"two"_s);
    // "thr" has no end yet, and a CR at the end may still gain its LF.
    EXPECT_EQ(reader.ReadBufferedLine(), std::nullopt);
    EXPECT_EQ(reads, 1u);
    // ReadLine needs two more reads: after "ee\r" the CR may still be the first half of a CR LF,
    // so it also reads "\n" before giving "three", which makes reads 3.
    EXPECT_EQ(reader.ReadLine(), u"three"_s);
    EXPECT_EQ(reads, 3u);
    EXPECT_EQ(reader.ReadBufferedLine(), std::nullopt);
    // "four" has no end and is given once the source returns 0.
    EXPECT_EQ(reader.ReadLine(), u"four"_s);
    EXPECT_EQ(reader.ReadBufferedLine(), std::nullopt);
    EXPECT_EQ(reader.ReadLine(), std::nullopt);
}
