/*
 * Checks the pure text rules under the Steam lookup: normalizing, joining, trimming and taking the
 * parent of paths in Windows and POSIX style, and also the VDF parser's whitespace set, case-blind
 * comparison and hash, and byte-order-mark decoding. Each test runs a table of cases through one
 * function and streams the input or case name on failure, so the failing row is named. One test
 * chains two path functions to show that a drive root trimmed to "D:" still joins back into a full
 * game path.
 */
#include "steam/PathRules.h"
#include "steam/TextRules.h"

#include "tests/steam/QtPrinters.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;
using SteamPathHelper::PathStyle;

namespace {

// Short aliases keep each table row on one line.
constexpr PathStyle Win = PathStyle::Windows;
constexpr PathStyle Posix = PathStyle::Posix;

// One row for any function that maps a text and a style to a text; the normalizing and
// trailing-separator tables share it.
struct TextCase {
    PathStyle style;
    QString input;
    QString expected;
};

TEST(PathRulesTest, Normalizing)
{
    // Blanks are trimmed first, including non-ASCII spaces, then quotes come off either end even
    // when unbalanced, then the foreign separator becomes the style's own; a quote in the middle
    // stays and a POSIX trailing slash is kept.
    const TextCase cases[] = {
        { Win, u"c:/program files (x86)/steam"_s, u"c:\\program files (x86)\\steam"_s },
        { Win, u"  \"C:\\Steam\\steam.exe\"\t"_s, u"C:\\Steam\\steam.exe"_s },
        { Win, u"\"\"C:\\Steam"_s, u"C:\\Steam"_s },
        { Win, u"C:\\Steam\""_s, u"C:\\Steam"_s },
        { Win, u"\" C:\\Steam \""_s, u" C:\\Steam "_s }, // quotes go after the trim, blanks inside them stay
        { Win, u"C:\\a\"b"_s, u"C:\\a\"b"_s },
        { Win, u"\u3000D:/Lib\u00A0"_s, u"D:\\Lib"_s },
        { Posix, u"/home/user/.local/share/Steam/steamapps\\sourcemods"_s, u"/home/user/.local/share/Steam/steamapps/sourcemods"_s },
        { Posix, u" \"/opt/steam/\" "_s, u"/opt/steam/"_s },
        { Posix, u""_s, u""_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteamPathHelper::NormalizePathText(c.input, c.style), c.expected) << c.input.toStdString();
}

TEST(PathRulesTest, JoiningAddsOneSeparatorUnlessTheLeftEndsInOne)
{
    // No right-hand part is stored because every row joins "steamapps".
    struct JoinCase {
        PathStyle style;
        QString left;
        QString expected;
    };
    // On Windows either slash counts as a trailing separator, so "C:\Steam/" gets none added; on
    // POSIX only '/' counts, so "/opt/steam\" gets a '/' after the backslash.
    const JoinCase cases[] = {
        { Win, u"C:\\Steam"_s, u"C:\\Steam\\steamapps"_s },
        { Win, u"C:\\Steam\\"_s, u"C:\\Steam\\steamapps"_s },
        { Win, u"C:\\Steam/"_s, u"C:\\Steam/steamapps"_s },
        { Win, u"D:"_s, u"D:\\steamapps"_s },
        { Posix, u"/opt/steam"_s, u"/opt/steam/steamapps"_s },
        { Posix, u"/"_s, u"/steamapps"_s },
        { Posix, u"/opt/steam\\"_s, u"/opt/steam\\/steamapps"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteamPathHelper::JoinPath(c.left, u"steamapps"_s, c.style), c.expected) << c.left.toStdString();
}

TEST(PathRulesTest, TrailingSeparatorsAreRemovedButAPosixRootStays)
{
    // Every trailing separator goes, so "C:\Steam\\" gives "C:\Steam" and "D:\" gives "D:", but a
    // POSIX text made only of slashes keeps one '/' rather than becoming empty.
    const TextCase cases[] = {
        { Win, u"C:\\Steam\\\\"_s, u"C:\\Steam"_s },
        { Win, u"C:\\Steam"_s, u"C:\\Steam"_s },
        { Win, u"D:\\"_s, u"D:"_s },
        { Posix, u"/mnt/games//"_s, u"/mnt/games"_s },
        { Posix, u"/"_s, u"/"_s },
        { Posix, u"///"_s, u"/"_s },
        { Posix, u"relative"_s, u"relative"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteamPathHelper::RemoveTrailingSeparators(c.input, c.style), c.expected) << c.input.toStdString();
}

// A library at a drive root is listed as "D:" and still leads to its game folder.
TEST(PathRulesTest, DriveRootLibraryJoinsBackToTheRoot)
{
    // Traced: "D:\" trims to "D:", then each of the three joins adds one backslash.
    const QString library = SteamPathHelper::RemoveTrailingSeparators(u"D:\\"_s, Win);
    QString game = library;
    for (const auto& part : { u"steamapps"_s, u"common"_s, u"palewire"_s })
        game = SteamPathHelper::JoinPath(game, part, Win);
    EXPECT_EQ(library, u"D:"_s);
    EXPECT_EQ(game, u"D:\\steamapps\\common\\palewire"_s);
}

TEST(PathRulesTest, ParentFolder)
{
    struct ParentCase {
        PathStyle style;
        QString input;
        std::optional<QString> expected;
    };
    // A root has no parent (nullopt), while a bare name has an empty parent; a Windows parent at
    // the drive keeps its backslash, and a doubled separator before the last part is dropped with
    // it.
    const ParentCase cases[] = {
        { Win, u"C:\\Program Files (x86)\\Steam\\steam.exe"_s, u"C:\\Program Files (x86)\\Steam"_s },
        { Win, u"C:\\steam.exe"_s, u"C:\\"_s },
        { Win, u"C:\\"_s, std::nullopt },
        { Win, u"steam.exe"_s, u""_s },
        { Win, u"C:\\Steam\\\\steam.exe"_s, u"C:\\Steam"_s },
        { Posix, u"/opt/steam/steam.exe"_s, u"/opt/steam"_s },
        { Posix, u"/steam.exe"_s, u"/"_s },
        { Posix, u"/"_s, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteamPathHelper::ParentFolder(c.input, c.style), c.expected) << c.input.toStdString();
}

TEST(TextRulesTest, WhiteSpaceIsTheFixedSet)
{
    // The accepted list is fixed; the rejected list holds code units right next to accepted ones,
    // so an off-by-one range or a broader category test fails here.
    const char16_t spaces[]
        = { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };
    for (const char16_t c : spaces)
        EXPECT_TRUE(SteamVDFParser::IsWhiteSpace(QChar(c))) << int(c);
    const char16_t others[] = { 0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0xFEFF, 0x3001 };
    for (const char16_t c : others)
        EXPECT_FALSE(SteamVDFParser::IsWhiteSpace(QChar(c))) << int(c);
}

// Texts equal without regard to case are those whose OrdinalUpper is equal;
// the comparison and the hash reach that answer without building the texts.
TEST(TextRulesTest, CaseBlindComparisonAndHashFollowOrdinalUpper)
{
    // The name feeds SCOPED_TRACE so a failing row is identified.
    struct CaseRow {
        const char* name;
        QString a;
        QString b;
        bool equal;
    };
    // Unpaired surrogates are built from QChar because a string literal cannot hold them.
    const QChar loneHigh(char16_t(0xD800));
    const QChar loneLow(char16_t(0xDC00));
    // Folding is one-to-one per code unit or valid pair: sharp s does not become "SS", a pair
    // beyond U+FFFF folds as one code point, two different lone high surrogates stay apart, a lone
    // surrogate does not stop its neighbour folding, and null and empty texts count as equal.
    const CaseRow rows[] = {
        { "same text", u"path"_s, u"path"_s, true },
        { "ascii letters", u"LibraryFolders"_s, u"libraryfolders"_s, true },
        { "digits and marks", u"0_a-Z"_s, u"0_A-z"_s, true },
        { "latin-1 letter", u"\u00E9t\u00E9"_s, u"\u00C9T\u00C9"_s, true },
        { "sharp s has no one-to-one upper case", u"stra\u00DFe"_s, u"STRASSE"_s, false },
        { "pair beyond U+FFFF", u"\U00010428"_s, u"\U00010400"_s, true },
        { "lone high surrogates stay apart", QString(loneHigh), QString(QChar(char16_t(0xDBFF))), false },
        { "lone low surrogate", u"x"_s + loneLow, u"X"_s + loneLow, true },
        { "lone high before a letter", loneHigh + u"a"_s, loneHigh + u"A"_s, true },
        { "other length", u"ab"_s, u"abc"_s, false },
        { "other letter", u"path"_s, u"pats"_s, false },
        { "empty", QString(), u""_s, true },
    };
    for (const CaseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // ASSERT ends the test if a row's answer disagrees with OrdinalUpper itself, since the
        // other checks are measured against it.
        ASSERT_EQ(SteamVDFParser::OrdinalUpper(row.a) == SteamVDFParser::OrdinalUpper(row.b), row.equal);
        EXPECT_EQ(SteamVDFParser::EqualsIgnoreCase(row.a, row.b), row.equal);
        // Both orders are checked so the comparison must be symmetric.
        EXPECT_EQ(SteamVDFParser::EqualsIgnoreCase(row.b, row.a), row.equal);
        // Folding never changes the length in UTF-16 units, even for the sharp s row.
        EXPECT_EQ(SteamVDFParser::OrdinalUpper(row.a).size(), row.a.size());
        // The hash is only required to agree for equal texts; unequal texts may collide.
        if (row.equal)
            EXPECT_EQ(SteamVDFParser::OrdinalUpperHash(row.a), SteamVDFParser::OrdinalUpperHash(row.b));
    }
    EXPECT_EQ(SteamVDFParser::OrdinalUpper(u"Ab\u00E9\U00010428"_s), u"AB\u00C9\U00010400"_s);
}

TEST(TextRulesTest, FileTextDecodingByByteOrderMark)
{
    struct DecodeCase {
        const char* name;
        QByteArray bytes;
        QString expected;
    };
    // A leading mark picks the encoding and is dropped, no mark means UTF-8, and only the first
    // mark is removed; the counts of U+FFFD for bad or cut input are pinned per case, such as two
    // for the cut three-byte sequence.
    const DecodeCase cases[] = {
        { "plain utf-8", "a\xC3\xA9"_ba, u"a\u00E9"_s },
        { "utf-8 mark", "\xEF\xBB\xBF\x61"_ba, u"a"_s },
        { "second mark belongs to the text", "\xEF\xBB\xBF\xEF\xBB\xBF\x61"_ba, u"\uFEFFa"_s },
        { "utf-16 le", QByteArray("\xFF\xFE\x61\0\xE9\0", 6), u"a\u00E9"_s },
        { "utf-16 be", QByteArray("\xFE\xFF\0a\0\xE9", 6), u"a\u00E9"_s },
        { "utf-32 le", QByteArray("\xFF\xFE\0\0\x61\0\0\0", 8), u"a"_s },
        { "utf-32 be", QByteArray("\0\0\xFE\xFF\0\0\0a", 8), u"a"_s },
        { "bad utf-8 byte", "a\xFF\x62"_ba, u"a\uFFFDb"_s },
        { "cut sequence at the end", "a\xC3"_ba, u"a\uFFFD"_s },
        { "cut three-byte sequence at the end", "abc\xE4\xB8"_ba, u"abc\uFFFD\uFFFD"_s },
        { "utf-16 odd byte at the end", QByteArray("\xFF\xFE\x61\0\x62", 5), u"a\uFFFD"_s },
        { "utf-16 one byte after the mark", QByteArray("\xFF\xFE\x62", 3), u"\uFFFD"_s },
        { "utf-16 high surrogate at the end", QByteArray("\xFF\xFE\x61\0\x3D\xD8", 6), u"a\uFFFD"_s },
        { "utf-16 low surrogate alone", QByteArray("\xFE\xFF\xDC\x00\0a", 6), u"\uFFFDa"_s },
        { "utf-16 pair kept", QByteArray("\xFF\xFE\x3D\xD8\x00\xDE", 6), u"\U0001F600"_s },
        { "utf-32 beyond U+10FFFF", QByteArray("\xFF\xFE\0\0\0\0\x11\0\0\0\x40\0", 12), u"\uFFFD\uFFFD"_s },
        { "utf-32 cut off at the end", QByteArray("\0\0\xFE\xFF\0\0\0a\0\0", 10), u"a\uFFFD"_s },
        { "utf-32 surrogate code point", QByteArray("\0\0\xFE\xFF\0\0\xD8\0", 8), u"\uFFFD"_s },
        { "empty", QByteArray(), u""_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SteamVDFParser::DecodeFileText(c.bytes), c.expected) << c.name;
}

}
