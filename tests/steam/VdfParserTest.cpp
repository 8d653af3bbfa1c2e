/*
 * Checks the VDF parser in three ways. A table of small texts is each parsed and either rendered
 * to one line and compared with the expected tree, or required to throw VdfFormatError with one of
 * three messages. Focused tests cover key lookup without regard to case, lone surrogates, small
 * against large objects, and deep nesting. Sample tests read real files from the test-data folder
 * through SampleDir and ReadSample. The table's expected trees are written in Render's exact
 * format, so any change to Render changes every expectation.
 */
#include "steam/VdfParser.h"
#include "steam/SteamFailure.h"

#include "tests/steam/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <optional>

using namespace Qt::StringLiterals;
using SteamVDFParser::VdfFormatError;
using SteamVDFParser::VdfNode;
using SteamVDFParser::VdfParser;

namespace {

// A tree as one line: leaves as key="value", objects as key{...}, entries in
// order and separated by blanks.
QString Render(const VdfNode& node)
{
    QStringList parts;
    for (const auto& entry : node.Children) {
        QString part = entry.Key;
        // A node with a value prints key="value". A node without a value, or with a value and
        // children, also gets key{...}. So "k {" renders as k{}, because k has no value and no
        // children.
        if (entry.Node->Value)
            part += u"=\"" + *entry.Node->Value + u'"';
        if (!entry.Node->Value || !entry.Node->Children.empty())
            part += u'{' + Render(*entry.Node) + u'}';
        parts.append(part);
    }
    return parts.join(u' ');
}

// The first message is matched exactly. The other two are followed by the offending key, so the
// table appends the key and the fixture test matches them by prefix.
const QString Message1 = QStringLiteral(u"VDF 格式错误：不应该直接出现 {");
const QString Message2 = QStringLiteral(u"VDF 格式错误：key 后面没有 value 或 {，key=");
const QString Message3 = QStringLiteral(u"VDF 格式错误：key 后面直接出现 }，key=");

struct ParseCase {
    const char* name;
    QString text;
    // Ignored when failure is set.
    QString tree; // the rendered tree, when the text parses
    // Having a value selects the throwing branch of the test.
    std::optional<QString> failure; // the message, when it does not
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class VdfParseTable : public ::testing::TestWithParam<ParseCase> { };

TEST_P(VdfParseTable, ParsesToTreeOrFailsWithMessage)
{
    const ParseCase& c = GetParam();
    // Reaching FAIL means Parse returned normally. When it throws, the text is checked both
    // through Message() and through what() decoded as UTF-8, so the two must agree.
    if (c.failure) {
        try {
            VdfParser::Parse(c.text);
            FAIL() << "parsed without a failure";
        } catch (const VdfFormatError& e) {
            EXPECT_EQ(e.Message(), *c.failure);
            EXPECT_EQ(QString::fromUtf8(e.what()), *c.failure);
        }
        return;
    }
    const auto root = VdfParser::Parse(c.text);
    // The root itself carries no value, only children.
    EXPECT_FALSE(root->Value.has_value());
    EXPECT_EQ(Render(*root), c.tree);
}

// The name generator uses each case's name, so names must be unique and use only letters, digits
// and underscores. For example, "a 1 B 2 A 3" gives a="3" B="2": the third pair replaces the first
// entry's value but keeps the spelling "a" and the first place.
INSTANTIATE_TEST_SUITE_P(Cases, VdfParseTable,
    ::testing::Values(ParseCase { "empty", u""_s, u""_s, {} },
        ParseCase { "only_blanks_marks_and_comments", u" \t\r\n\u00A0\u3000\u2028\uFEFF// note\n\uFEFF//"_s, u""_s, {} },
        ParseCase { "quoted_pair", u"\"Key\" \"Value\""_s, u"Key=\"Value\""_s, {} },
        ParseCase { "bare_pair", u"Key Value"_s, u"Key=\"Value\""_s, {} },
        ParseCase { "empty_quoted_key_and_value", u"\"\" \"\""_s, u"=\"\""_s, {} },
        ParseCase { "duplicate_key_other_case_keeps_first_spelling_and_place", u"a 1 B 2 A 3"_s, u"a=\"3\" B=\"2\""_s, {} },
        ParseCase { "leaf_replaces_object", u"a { x 1 } b 2 A 3"_s, u"a=\"3\" b=\"2\""_s, {} },
        ParseCase { "object_replaces_leaf_without_merging", u"a { x 1 } a { y 2 }"_s, u"a{y=\"2\"}"_s, {} },
        ParseCase { "open_object_at_end", u"k {"_s, u"k{}"_s, {} },
        ParseCase { "open_objects_at_every_depth", u"k { a 1 b { c 2"_s, u"k{a=\"1\" b{c=\"2\"}}"_s, {} },
        ParseCase { "stray_close_first", u"} a 1"_s, u""_s, {} }, ParseCase { "stray_close_ends_text", u"a 1 } b 2"_s, u"a=\"1\""_s, {} },
        ParseCase { "quoted_open_brace_opens_object", u"k \"{\" a 1 }"_s, u"k{a=\"1\"}"_s, {} },
        ParseCase { "quoted_close_brace_as_key_ends_object", u"k { a 1 \"}\" b 2"_s, u"k{a=\"1\"} b=\"2\""_s, {} },
        ParseCase { "quoted_brace_with_more_is_text", u"\"{}\" \"}{\""_s, u"{}=\"}{\""_s, {} },
        ParseCase { "escaped_brace_is_text", u"k \"\\{\""_s, u"k=\"\\{\""_s, {} },
        ParseCase { "steam_path_escapes", u"p \"C:\\\\Games\\\\Steam\""_s, u"p=\"C:\\Games\\Steam\""_s, {} },
        ParseCase { "five_escapes", u"e \"\\\"\\\\\\n\\r\\t\""_s, u"e=\"\"\\\n\r\t\""_s, {} },
        ParseCase { "unknown_escape_kept", u"e \"a\\qb\\x\""_s, u"e=\"a\\qb\\x\""_s, {} },
        ParseCase { "escapes_between_runs", u"e \"ab\\\"cd\\\\ef\\ngh\\\\\""_s, u"e=\"ab\"cd\\ef\ngh\\\""_s, {} },
        ParseCase { "unknown_escape_before_closing_quote", u"e \"a\\q\" f 1"_s, u"e=\"a\\q\" f=\"1\""_s, {} },
        ParseCase { "backslash_at_end_of_text", u"e \"a\\"_s, u"e=\"a\\\""_s, {} },
        ParseCase { "unterminated_value_runs_to_end", u"k \"line1\nline2 } {"_s, u"k=\"line1\nline2 } {\""_s, {} },
        ParseCase { "comment_after_pair", u"a 1 // b 2\nc 3"_s, u"a=\"1\" c=\"3\""_s, {} },
        ParseCase { "single_slash_is_bare_token", u"/a b"_s, u"/a=\"b\""_s, {} },
        ParseCase { "slashes_inside_tokens", u"u http://x \"q\" \"//y\""_s, u"u=\"http://x\" q=\"//y\""_s, {} },
        ParseCase { "quote_inside_bare_token", u"ab\"cd e"_s, u"ab\"cd=\"e\""_s, {} },
        ParseCase { "mark_inside_bare_token", u"a\uFEFFb c"_s, u"a\uFEFFb=\"c\""_s, {} },
        ParseCase { "no_blanks_between_quoted_tokens", u"\"a\"{\"b\"\"1\"\"c\"{}}\"d\"\"2\""_s, u"a{b=\"1\" c{}} d=\"2\""_s, {} },
        ParseCase { "bare_key_directly_before_brace", u"a{b 1}"_s, u"a{b=\"1\"}"_s, {} },
        ParseCase { "next_line_character_separates", u"a\u0085b"_s, u"a=\"b\""_s, {} },
        ParseCase { "only_open_brace", u"{"_s, {}, Message1 },
        ParseCase { "quoted_open_brace_as_key", u"a 1 \"{\" b"_s, {}, Message1 }, ParseCase { "open_brace_as_key_inside_object", u"k { { }"_s, {}, Message1 },
        ParseCase { "key_at_end", u"a 1 lonely"_s, {}, Message2 + u"lonely" },
        ParseCase { "key_at_end_after_comment", u"k // c"_s, {}, Message2 + u"k" },
        ParseCase { "unterminated_key", u"\"open key\nrest"_s, {}, Message2 + u"open key\nrest" },
        ParseCase { "key_then_close", u"k { inner }"_s, {}, Message3 + u"inner" },
        ParseCase { "quoted_close_as_value", u"\"Ab\" \"}\""_s, {}, Message3 + u"Ab" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VdfNodeTest, KeysCompareWithoutRegardToCaseBySimpleUpperCase)
{
    // Three keys are parsed: "Key", "été" and "straße".
    const auto root = VdfParser::Parse(u"Key v \u00E9t\u00E9 w stra\u00DFe x"_s);
    ASSERT_NE(root->Children.Find(u"KEY"), nullptr);
    EXPECT_EQ(root->Children.Find(u"kEy")->Value, u"v"_s);
    // "ÉTÉ" finds "été" because each é has a single upper-case É.
    EXPECT_EQ(root->Children.Find(u"\u00C9T\u00C9")->Value, u"w"_s);
    // One-to-one mapping: ß has no single upper-case character, so "STRASSE" is another key.
    EXPECT_EQ(root->Children.Find(u"STRASSE"), nullptr);
    EXPECT_NE(root->Children.Find(u"STRA\u00DFE"), nullptr);
    EXPECT_EQ(root->Children.Find(u"missing"), nullptr);
}

// Keys are compared by code point: a pair of surrogates maps as one character,
// and a lone surrogate stays itself, so keys that differ there stay apart.
TEST(VdfNodeTest, KeysWithLoneSurrogatesStayApart)
{
    const QChar loneHigh1(char16_t(0xD800));
    const QChar loneHigh2(char16_t(0xDBFF));
    const QChar loneLow(char16_t(0xDC00));
    QString text;
    for (const auto& [key, value] :
        { std::pair { QString(loneHigh1), u"a"_s }, { QString(loneHigh2), u"b"_s }, { QString(loneLow), u"c"_s },
            { u"x"_s + loneHigh1, u"d"_s }, { u"x"_s + loneLow, u"e"_s }, { u"\U00010428"_s, u"f"_s }, { u"\U00010400"_s, u"g"_s } })
        text += u'"' + key + u"\" \"" + value + u"\"\n";
    // Seven pairs are written, but the last pair's key differs from the sixth only by case. Its
    // value g therefore replaces f, and the sixth key keeps its first spelling.
    const auto root = VdfParser::Parse(text);
    // Six keys: the last two are one letter in two cases (Deseret, beyond U+FFFF).
    const QString expected = QString(loneHigh1) + u"=\"a\" "_s + loneHigh2 + u"=\"b\" "_s + loneLow + u"=\"c\" x"_s + loneHigh1
        + u"=\"d\" x"_s + loneLow + u"=\"e\" \U00010428=\"g\""_s;
    EXPECT_EQ(Render(*root), expected);
    EXPECT_EQ(root->Children.size(), 6);
    // A lone high surrogate matches only itself; the other lone high surrogate did not merge with
    // it.
    EXPECT_EQ(root->Children.Find(QString(loneHigh2))->Value, u"b"_s);
    // Upper-casing changes the x to X and leaves the lone low surrogate alone, so "X" plus that
    // surrogate finds the entry written as "x" plus it.
    EXPECT_EQ(root->Children.Find(QString(u"X"_s + loneLow))->Value, u"e"_s);
    EXPECT_EQ(root->Children.Find(u"\U00010400"_s)->Value, u"g"_s);
}

// Small objects scan their keys and large ones index them; both look up,
// replace and keep their order the same way.
TEST(VdfNodeTest, LookupsAreTheSameInSmallAndLargeObjects)
{
    // The counts run from one entry to a thousand, with 15, 16 and 17 clustered, so both the
    // scanning and the indexing forms are reached.
    for (const int count : { 1, 2, 15, 16, 17, 40, 1000 }) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += u"\"Key%1\" \"v%1\"\n"_s.arg(i);
        // Every key again in another case: the entry keeps its place and first spelling.
        for (int i = 0; i < count; ++i)
            text += u"\"kEY%1\" \"w%1\"\n"_s.arg(i);
        const auto root = VdfParser::Parse(text);
        ASSERT_EQ(root->Children.size(), count) << count;
        int i = 0;
        for (const auto& entry : root->Children) {
            // The key keeps the spelling from the first pass, while the value comes from the
            // second pass.
            EXPECT_EQ(entry.Key, u"Key%1"_s.arg(i)) << count;
            EXPECT_EQ(entry.Node->Value, u"w%1"_s.arg(i)) << count;
            ++i;
        }
        for (int k = 0; k < count; ++k)
            ASSERT_NE(root->Children.Find(u"KEY%1"_s.arg(k)), nullptr) << count << " " << k;
        // key<count> is one past the last key written, so it must be absent.
        EXPECT_EQ(root->Children.Find(u"key%1"_s.arg(count)), nullptr) << count;
    }
}

// Every "k{" is left open, which the parser accepts, so each level holds exactly one child k. The
// tree is freed when root leaves scope at the end, so trouble while freeing it also fails this
// test.
TEST(VdfNodeTest, DeepNestingParsesAndIsReleasedWithoutExhaustingTheStack)
{
    constexpr int depth = 100000;
    QString text;
    for (int i = 0; i < depth; ++i)
        text += u"k{";
    const auto root = VdfParser::Parse(text);
    int levels = 0;
    // Walks down until a node has no child k, counting the levels.
    for (const VdfNode* node = root->Children.Find(u"k"); node != nullptr; node = node->Children.Find(u"k"))
        ++levels;
    EXPECT_EQ(levels, depth);
}

QString SampleDir(const char* sub)
{
    // ZEM_TESTDATA_DIR is a string literal joined with "/vdf/" at compile time.
    return QStringLiteral(ZEM_TESTDATA_DIR "/vdf/") + QString::fromUtf8(sub);
}

QString ReadSample(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, which would parse to an empty tree.
    // Callers that need the data assert that it is not empty.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The real library lists, old flat and new nested, parse to the libraries they
// list: a numbered entry's "path", or its value in the flat form.
TEST(VdfSamplesTest, LibraryFilesParseToTheirLibraries)
{
    // Each row is tab-separated: file name, expected top-level key in its own spelling, a column
    // not read here, and a JSON array of expected paths. Lines starting with # are skipped.
    const QString table = ReadSample(SampleDir("libraryfolders/EXPECTED.tsv"));
    ASSERT_FALSE(table.isEmpty());
    int rows = 0;
    for (const QString& line : table.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u'#'))
            continue;
        const QStringList columns = line.split(u'\t');
        ASSERT_EQ(columns.size(), 4) << line.toStdString();
        SCOPED_TRACE(columns[0].toStdString());
        QStringList expected;
        for (const auto& path : QJsonDocument::fromJson(columns[3].toUtf8()).array())
            expected.append(path.toString());

        const auto root = VdfParser::Parse(ReadSample(SampleDir("libraryfolders/") + columns[0]));
        // Each sample has exactly one top-level entry. Find matches "libraryfolders" in any case,
        // while the begin() check compares the spelling exactly.
        ASSERT_EQ(root->Children.size(), 1);
        EXPECT_EQ(root->Children.begin()->Key, columns[1]);
        QStringList listed;
        if (const VdfNode* folders = root->Children.Find(u"libraryfolders")) {
            for (const auto& entry : folders->Children) {
                bool numbered = false;
                // Only keys that parse as integers are library entries; every other key under the
                // top-level entry is skipped.
                entry.Key.toInt(&numbered);
                if (!numbered)
                    continue;
                const VdfNode* path = entry.Node->Children.Find(u"path");
                // The nested form keeps the path in a "path" child, while the flat form uses the
                // entry's own value. A missing value counts as an empty string.
                listed.append(path != nullptr ? path->Value.value_or(QString()) : entry.Node->Value.value_or(QString()));
            }
        }
        EXPECT_EQ(listed, expected);
        ++rows;
    }
    // Counts only non-comment rows, so adding a sample row means raising this number.
    EXPECT_EQ(rows, 13);
}

// Third-party parser fixtures, including broken and partial files and the
// deep and long ones: each either parses or fails with one of the three
// messages; nothing else escapes and nothing hangs.
TEST(VdfSamplesTest, ForeignFixturesParseOrFailWithOurMessages)
{
    QStringList texts;
    // Gathers every .vdf file from both folders in name order.
    for (const char* folder : { "parser-fixtures/valvekeyvalue", "parser-fixtures/keyvalues-parser" }) {
        const QDir dir(SampleDir(folder));
        for (const QString& name : dir.entryList({ u"*.vdf"_s }, QDir::Files, QDir::Name))
            texts.append(ReadSample(dir.filePath(name)));
    }
    // Adds the input string of each inline case from the JSON file.
    const auto cases = QJsonDocument::fromJson(ReadSample(SampleDir("parser-fixtures/keyvalues-parser/inline_cases.json")).toUtf8());
    for (const auto& c : cases.object().value(u"cases").toArray())
        texts.append(c.toObject().value(u"input").toString());
    // Guards against the fixtures being absent, which would otherwise leave the loop with nothing
    // to check.
    ASSERT_GT(texts.size(), 40);

    int parsed = 0;
    for (const QString& text : texts) {
        try {
            // Any exception other than VdfFormatError leaves the loop and fails the test.
            VdfParser::Parse(text);
            ++parsed;
        } catch (const VdfFormatError& e) {
            EXPECT_TRUE(e.Message() == Message1 || e.Message().startsWith(Message2) || e.Message().startsWith(Message3))
                << e.Message().toStdString();
        }
    }
    // At least one text must parse, so the test cannot pass by rejecting everything.
    EXPECT_GT(parsed, 0);
}

TEST(VdfSamplesTest, EscapedQuotesInALongValue)
{
    const auto cases = QJsonDocument::fromJson(ReadSample(SampleDir("parser-fixtures/keyvalues-parser/inline_cases.json")).toUtf8());
    for (const auto& c : cases.object().value(u"cases").toArray()) {
        // Only the case named lots_of_escapes is used; if it is not found, the FAIL below is
        // reached.
        if (c.toObject().value(u"name").toString() != u"lots_of_escapes")
            continue;
        const QString input = c.toObject().value(u"input").toString();
        const auto root = VdfParser::Parse(input);
        ASSERT_EQ(root->Children.size(), 1);
        const QString& value = *root->Children.begin()->Node->Value;
        // Compares the number of backslash-quote pairs in the input with the number of quotes in
        // the parsed value.
        EXPECT_EQ(value.count(u'"'), input.count(u"\\\"")) << "each escaped quote gives one quote";
        return;
    }
    FAIL() << "lots_of_escapes not in the fixtures";
}

}
