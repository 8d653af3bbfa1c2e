/*
 * Pins the exact bytes JsonWriter produces. It covers AppendEscaped for single strings,
 * JsonSerializer::Serialize for request and reply records in compact and indented layouts, and the
 * writer's own Begin, Name, value and End calls. Each expectation is a literal compared byte for
 * byte, so any change in escaping, member order, separators or line endings shows up as a
 * mismatch.
 */
#include "service/JsonWriter.h"
#include "service/JsonSerializer.h"

#include <gtest/gtest.h>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

// AppendEscaped appends to the buffer it is given, so starting from an empty buffer yields just
// the quoted string; the empty QString case shows the quotes are written even with no text.
QByteArray Escaped(const QString& text)
{
    QByteArray out;
    JsonWriter::AppendEscaped(out, text);
    return out;
}

struct EscapeCase {
    QString text;
    QByteArray written;
};

TEST(JsonWriter, EscapesEverythingButPlainPrintableAscii)
{
    const EscapeCase cases[] = {
        { u"plain text 0-9 / = ~"_s, R"("plain text 0-9 / = ~")" },
        { u"\"&'+<>`"_s, R"("\u0022\u0026\u0027\u002B\u003C\u003E\u0060")" },
        { u"\\"_s, R"("\\")" },
        { u"\b\t\n\f\r"_s, R"("\b\t\n\f\r")" },
        { QString(QChar(0)) + u"\u0001\u001F\u007F"_s, R"("\u0000\u0001\u001F\u007F")" },
        { u"é中文"_s, R"("\u00E9\u4E2D\u6587")" },
        { u"😀"_s, R"("\uD83D\uDE00")" },
        { u"\u00A0\u3000\u2028"_s, R"("\u00A0\u3000\u2028")" },
        { QString(), R"("")" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(c.text), c.written) << c.text.toStdString();
}

TEST(JsonWriter, RequestRecordsAreCompactAsciiInTableOrder)
{
    EXPECT_EQ(JsonSerializer::Serialize(ListFilesRequest { u"mods/中文"_s }), R"({"relativePath":"mods/\u4E2D\u6587"})");
    // Blanks and slashes are left as they are; only the plus sign is escaped.
    EXPECT_EQ(JsonSerializer::Serialize(DownloadFileRequest { u"a b/c+d.zip"_s }), R"({"relativePath":"a b/c\u002Bd.zip"})");
    EXPECT_EQ(JsonSerializer::Serialize(CheckRequest { u"1.0.7"_s }), R"({"clientVersion":"1.0.7"})");
    EXPECT_EQ(JsonSerializer::Serialize(UpdateCheckRequest { u"1.0.7"_s }), R"({"clientVersion":"1.0.7"})");
    EXPECT_EQ(JsonSerializer::Serialize(NotificationRequest { u"1.0.7"_s }), R"({"clientVersion":"1.0.7"})");
}

TEST(JsonWriter, AbsentTextIsWrittenAsNull)
{
    // An absent optional text is written as null, while an empty string, on the next line, stays
    // an empty quoted string.
    EXPECT_EQ(JsonSerializer::Serialize(CheckRequest { std::nullopt }), R"({"clientVersion":null})");
    EXPECT_EQ(JsonSerializer::Serialize(ListFilesRequest { u""_s }), R"({"relativePath":""})");
}

TEST(JsonWriter, EnvelopeCarriesPlusSignsAsEscapes)
{
    const SecureEnvelope envelope { u"ab+/cd=="_s, u"++x/y="_s };
    EXPECT_EQ(JsonSerializer::Serialize(envelope), R"({"tag":"ab\u002B/cd==","data":"\u002B\u002Bx/y="})");
}

TEST(JsonWriter, IndentedLayoutUsesTwoBlanksAndCrLf)
{
    // Indented output puts each member on its own line, indented by two blanks, with a colon and
    // one blank before the value. Lines end in CRLF, with no line break after the closing brace;
    // the unrecognised status text is written as given.
    const UpdateCheckResponse reply { u"weird"_s, u"2.0.0"_s, u"更新/包.zip"_s, true };
    EXPECT_EQ(JsonSerializer::Serialize(reply, JsonWriter::Layout::Indented),
        QByteArray("{\r\n"
                   "  \"status\": \"weird\",\r\n"
                   "  \"latest_version\": \"2.0.0\",\r\n"
                   "  \"update_file_name\": \"\\u66F4\\u65B0/\\u5305.zip\",\r\n"
                   "  \"force_update\": true\r\n"
                   "}"));
}

TEST(JsonWriter, IndentedNestingIndentsEachLevel)
{
    // Zero ticks with the Unspecified kind is written as 0001-01-01T00:00:00 with no zone suffix.
    const FileItemDto item { u"a"_s, u"x/a"_s, false, qint64 { 5 }, DateTime { 0, DateTimeKind::Unspecified } };
    // The null entry stays in the list and is written as null at the element indent, one level
    // deeper than the key.
    const ListFilesResponse reply { true, u"x"_s, FileItemList { item, std::nullopt } };
    EXPECT_EQ(JsonSerializer::Serialize(reply, JsonWriter::Layout::Indented),
        QByteArray("{\r\n"
                   "  \"ok\": true,\r\n"
                   "  \"relativePath\": \"x\",\r\n"
                   "  \"items\": [\r\n"
                   "    {\r\n"
                   "      \"name\": \"a\",\r\n"
                   "      \"relativePath\": \"x/a\",\r\n"
                   "      \"isDirectory\": false,\r\n"
                   "      \"size\": 5,\r\n"
                   "      \"lastWriteTimeUtc\": \"0001-01-01T00:00:00\"\r\n"
                   "    },\r\n"
                   "    null\r\n"
                   "  ]\r\n"
                   "}"));
    // An empty list stays on one line as [], and an absent path is written as null.
    const ListFilesResponse empty { false, std::nullopt, FileItemList {} };
    EXPECT_EQ(JsonSerializer::Serialize(empty, JsonWriter::Layout::Indented),
        QByteArray("{\r\n  \"ok\": false,\r\n  \"relativePath\": null,\r\n  \"items\": []\r\n}"));
}

TEST(JsonWriter, WritesNumbersAndNestedContainersCompactly)
{
    // Built by hand: Name comes before each member's value, the writer inserts the commas itself,
    // and Bytes returns the compact text.
    JsonWriter writer;
    writer.BeginObject();
    writer.Name(u"id");
    // The lowest 64-bit value is formed as -9223372036854775807 - 1 because 9223372036854775808
    // does not fit a signed 64-bit literal; the writer must print every digit.
    writer.Int64(-9223372036854775807LL - 1);
    writer.Name(u"list");
    writer.BeginArray();
    writer.Bool(false);
    writer.BeginObject();
    writer.EndObject();
    writer.Null();
    writer.EndArray();
    writer.EndObject();
    EXPECT_EQ(writer.Bytes(), R"({"id":-9223372036854775808,"list":[false,{},null]})");
}

}
