/*
 * Tests JsonSerializer::Deserialize on bodies for each response type. The cases cover member-name
 * case, nulls, type errors, date-times, 64-bit sizes, list and nesting bounds, stray bytes and
 * message length. Each table row is a ReadCase whose expected Outcome is a record, NoRecord for a
 * literal null, or Fails with the JSON path the thrown JsonError must report; ExpectRead checks
 * each row. Small helpers build bodies, and Day turns a calendar date into ticks for the expected
 * date-times.
 */
#include "service/Errors.h"
#include "service/JsonSerializer.h"

#include <gtest/gtest.h>

#include <variant>

using namespace ZEMClient;
using namespace Qt::StringLiterals;

namespace {

// What reading a body must give: a record, no record (the literal null), or a
// failure that names this path.
struct Fails {
    // A JSONPath-like location such as "$.items[0].size", or "$" for the body as a whole.
    QString path;
};
struct NoRecord { };

template <typename T> using Outcome = std::variant<T, NoRecord, Fails>;

template <typename T> struct ReadCase {
    const char* name;
    QByteArray body;
    Outcome<T> expected;
};

// For Fails, the read must throw a JsonError whose Path equals the expected path and whose message
// contains it. Otherwise the read must not throw: it yields an empty optional for NoRecord and a
// record equal to the expected one for a record.
template <typename T> void ExpectRead(const ReadCase<T>& c)
{
    SCOPED_TRACE(c.name);
    if (const auto* fails = std::get_if<Fails>(&c.expected)) {
        try {
            // The value is discarded; only whether the call throws matters here.
            JsonSerializer::Deserialize<T>(c.body);
            ADD_FAILURE() << "read succeeded";
        } catch (const JsonError& e) {
            EXPECT_EQ(e.Path(), fails->path) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(fails->path)) << e.Message().toStdString();
        }
        return;
    }
    std::optional<T> read;
    try {
        read = JsonSerializer::Deserialize<T>(c.body);
    } catch (const JsonError& e) {
        ADD_FAILURE() << "read failed: " << e.Message().toStdString();
        return;
    }
    if (std::holds_alternative<NoRecord>(c.expected))
        EXPECT_FALSE(read.has_value());
    else
        EXPECT_EQ(read, std::get<T>(c.expected));
}

// Worked check: for Day(1, 1, 1), y = 0, era = 0, yoe = 0 and doy = (153 * 10 + 2) / 5 = 306, so
// doe = 306 and the result is 0.
constexpr qint64 Day(int year, int month, int day)
{
    // Days from 0001-01-01 in the proleptic Gregorian calendar.
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year cycle has 146097 days; subtracting 306 moves the March-based count back to
    // January 1.
    return (static_cast<qint64>(era) * 146097 + doe - 306) * TicksPerDay;
}

TEST(JsonReader, CheckResponse)
{
    // Both server-time cases expect these same clock ticks, with only the offset differing. So the
    // ticks keep the written local time, and "+08:00" is held as 480 minutes.
    const qint64 clock = Day(2024, 5, 6) + (7 * 3600 + 8 * 60 + 9) * TicksPerSecond;
    // Member names match in any case, and a later duplicate wins. A missing ok reads as false and
    // a null text as absent, but a null ok fails. A trailing comma or a comment fails at the
    // member before it, while top-level problems fail at "$".
    const ReadCase<CheckResponse> cases[] = {
        { "only ok", R"({"ok":true})", CheckResponse { true } },
        { "names in any case", R"({"OK":true,"SERVICE":"zem","Message":"hi"})", CheckResponse { true, u"zem"_s, u"hi"_s } },
        { "ok missing is false", R"({"service":"zem"})", CheckResponse { false, u"zem"_s } },
        { "null text is absent", R"({"ok":true,"service":null})", CheckResponse { true } },
        { "escapes undone in names and values", R"({"s\u0065rvice":"\u4E2D\"\n"})", CheckResponse { false, u"中\"\n"_s } },
        { "later duplicate wins", R"({"ok":true,"Ok":false})", CheckResponse { false } },
        { "server time with offset", R"({"serverTime":"2024-05-06T07:08:09+08:00"})",
            CheckResponse { false, {}, {}, {}, DateTimeOffset { clock, 480 } } },
        { "server time Z", R"({"serverTime":"2024-05-06T07:08:09Z"})", CheckResponse { false, {}, {}, {}, DateTimeOffset { clock, 0 } } },
        { "server time null", R"({"serverTime":null})", CheckResponse {} },
        { "unknown nested member skipped", R"({"x":{"a":[1,{"b":[null,"ok"]}],"ok":false},"ok":true})", CheckResponse { true } },
        { "byte-order mark", "\xEF\xBB\xBF{\"ok\":true}", CheckResponse { true } },
        { "white space around", " \r\n\t{\"ok\":true}\n ", CheckResponse { true } },
        { "literal null", "null", NoRecord {} },
        { "literal null in white space", " null\n", NoRecord {} },
        { "ok as string", R"({"ok":"true"})", Fails { u"$.ok"_s } },
        { "ok as number", R"({"ok":1})", Fails { u"$.ok"_s } },
        { "ok as null", R"({"ok":null})", Fails { u"$.ok"_s } },
        { "service as number", R"({"service":5})", Fails { u"$.service"_s } },
        { "server time with a blank for T", R"({"serverTime":"2024-05-06 07:08:09Z"})", Fails { u"$.serverTime"_s } },
        { "server time as number", R"({"serverTime":0})", Fails { u"$.serverTime"_s } },
        { "empty body", "", Fails { u"$"_s } },
        { "only white space", "  ", Fails { u"$"_s } },
        { "byte-order mark only", "\xEF\xBB\xBF", Fails { u"$"_s } },
        { "text after the value", R"({"ok":true} x)", Fails { u"$"_s } },
        { "two values", R"({"ok":true}{"ok":true})", Fails { u"$"_s } },
        { "trailing comma", R"({"ok":true,})", Fails { u"$.ok"_s } },
        { "comment", R"({"ok":true /* c */})", Fails { u"$.ok"_s } },
        { "line comment", "// c\n{\"ok\":true}", Fails { u"$"_s } },
        { "array at the top", "[]", Fails { u"$"_s } },
        { "string at the top", R"("ok")", Fails { u"$"_s } },
        { "syntax error deep inside", R"({"x":{"y":[1,2,}]}})", Fails { u"$.x.y[2]"_s } },
    };
    for (const auto& c : cases)
        ExpectRead(c);
}

TEST(JsonReader, UpdateCheckAndNotificationResponses)
{
    // The members are snake_case names matched in any case. The camel-case spellings are unknown
    // names and are skipped, leaving a default record.
    const ReadCase<UpdateCheckResponse> updates[] = {
        { "all members", R"({"status":"update-available","LATEST_VERSION":"2.0","update_file_name":"u/p.zip","Force_Update":true})",
            UpdateCheckResponse { u"update-available"_s, u"2.0"_s, u"u/p.zip"_s, true } },
        { "camel case is another name", R"({"latestVersion":"2.0","updateFileName":"x","forceUpdate":true})", UpdateCheckResponse {} },
        { "force_update as string", R"({"force_update":"true"})", Fails { u"$.force_update"_s } },
    };
    for (const auto& c : updates)
        ExpectRead(c);

    const ReadCase<NotificationResponse> notifications[] = {
        { "announcement", R"({"status":"has-notifications","notification_content":"公告\r\n"})",
            NotificationResponse { u"has-notifications"_s, u"公告\r\n"_s } },
        { "content null", R"({"notification_content":null})", NotificationResponse {} },
        { "content as object", R"({"notification_content":{}})", Fails { u"$.notification_content"_s } },
    };
    for (const auto& c : notifications)
        ExpectRead(c);
}

ListFilesResponse OneItem(FileItemDto item)
{
    return ListFilesResponse { true, u"m"_s, FileItemList { std::move(item) } };
}

QByteArray ItemBody(const char* members)
{
    return QByteArray(R"({"ok":true,"relativePath":"m","items":[{"name":"a",)") + members + "}]}";
}

TEST(JsonReader, ListFilesResponseAndItems)
{
    const DateTime midnight { Day(2024, 1, 2), DateTimeKind::Unspecified };
    // What an entry holding only "name":"a" reads into: no size, not a directory, and a default
    // DateTime at tick 0.
    const FileItemDto base { u"a"_s, std::nullopt, false, std::nullopt, DateTime {} };
    // Copies base, applies one change and wraps the item in the listing that ItemBody's envelope
    // reads into.
    auto with = [&](auto change) {
        FileItemDto item = base;
        change(item);
        return OneItem(item);
    };
    // A size is accepted as a JSON integer or a digit-only string within qint64; fractions, even
    // 1.0, exponents, blanks and values past the range fail. A missing lastWriteTimeUtc gives tick
    // 0 but a null one fails. A date alone reads as Unspecified midnight and a Z suffix as Utc. A
    // null list entry stays as an empty slot.
    const ReadCase<ListFilesResponse> cases[] = {
        { "size as number", ItemBody(R"("size":42)"), with([](FileItemDto& i) { i.Size = 42; }) },
        { "size as string", ItemBody(R"("size":"42")"), with([](FileItemDto& i) { i.Size = 42; }) },
        { "size zero is not absent", ItemBody(R"("size":0)"), with([](FileItemDto& i) { i.Size = 0; }) },
        { "size null", ItemBody(R"("size":null)"), OneItem(base) },
        { "size missing", ItemBody(R"("isDirectory":false)"), OneItem(base) },
        { "size smallest", ItemBody(R"("size":-9223372036854775808)"),
            with([](FileItemDto& i) { i.Size = std::numeric_limits<qint64>::min(); }) },
        { "size largest as string", ItemBody(R"("size":"9223372036854775807")"),
            with([](FileItemDto& i) { i.Size = std::numeric_limits<qint64>::max(); }) },
        { "size fraction", ItemBody(R"("size":1.5)"), Fails { u"$.items[0].size"_s } },
        { "size whole fraction", ItemBody(R"("size":1.0)"), Fails { u"$.items[0].size"_s } },
        { "size exponent", ItemBody(R"("size":1e2)"), Fails { u"$.items[0].size"_s } },
        { "size one past the largest", ItemBody(R"("size":9223372036854775808)"), Fails { u"$.items[0].size"_s } },
        { "size one past the largest as string", ItemBody(R"("size":"9223372036854775808")"), Fails { u"$.items[0].size"_s } },
        { "size string with blank", ItemBody(R"("size":" 42")"), Fails { u"$.items[0].size"_s } },
        { "size string with fraction", ItemBody(R"("size":"4.2")"), Fails { u"$.items[0].size"_s } },
        { "size as true", ItemBody(R"("size":true)"), Fails { u"$.items[0].size"_s } },
        { "time missing is tick 0", ItemBody(R"("isDirectory":false)"), OneItem(base) },
        { "time as date alone", ItemBody(R"("lastWriteTimeUtc":"2024-01-02")"),
            with([&](FileItemDto& i) { i.LastWriteTimeUtc = midnight; }) },
        { "time Z is UTC", ItemBody(R"("lastWriteTimeUtc":"2024-01-02T00:00:00Z")"), with([&](FileItemDto& i) {
             i.LastWriteTimeUtc = { midnight.Ticks, DateTimeKind::Utc };
         }) },
        { "time null", ItemBody(R"("lastWriteTimeUtc":null)"), Fails { u"$.items[0].lastWriteTimeUtc"_s } },
        { "time lower-case t", ItemBody(R"("lastWriteTimeUtc":"2024-01-02t00:00")"), Fails { u"$.items[0].lastWriteTimeUtc"_s } },
        { "directory flag", ItemBody(R"("ISDIRECTORY":true)"), with([](FileItemDto& i) { i.IsDirectory = true; }) },
        { "items null", R"({"ok":true,"relativePath":"m","items":null})", ListFilesResponse { true, u"m"_s, std::nullopt } },
        { "items missing", R"({"relativePath":"m"})", ListFilesResponse { false, u"m"_s, std::nullopt } },
        { "null entry kept in place", R"({"items":[null,{"name":"a"}]})",
            ListFilesResponse { false, {}, FileItemList { std::nullopt, base } } },
        { "items as object", R"({"items":{}})", Fails { u"$.items"_s } },
        { "entry as number", R"({"items":[{"name":"a"},7]})", Fails { u"$.items[1]"_s } },
        { "second entry bad", R"({"items":[{"name":"a"},{"name":5}]})", Fails { u"$.items[1].name"_s } },
    };
    for (const auto& c : cases)
        ExpectRead(c);
}

// A listing of that many copies of one entry.
QByteArray Entries(qsizetype count, const QByteArray& entry)
{
    QByteArray items = entry;
    // Room for every entry plus one comma each, so the appends below do not reallocate.
    items.reserve(count * (entry.size() + 1));
    // Starts at 1 because the first copy is already in items; a count below 1 still yields one
    // entry.
    for (qsizetype i = 1; i < count; ++i)
        items += ',' + entry;
    return R"({"ok":true,"items":[)" + items + "]}";
}

TEST(JsonReader, AListHoldsAtMostTheMostEntriesAndFailsAtTheFirstOneBeyond)
{
    const qsizetype most = JsonSerializer::MaxListEntries;
    const auto listed = [](qsizetype count, const std::optional<FileItemDto>& entry) {
        return ListFilesResponse { true, std::nullopt, FileItemList(count, entry) };
    };
    // Indexes are zero-based, so index most is the first entry past the bound.
    const QString beyond = u"$.items[%1]"_s.arg(most);
    const ReadCase<ListFilesResponse> cases[] = {
        { "the most entries", Entries(most, "{}"), listed(most, FileItemDto {}) },
        { "the most null entries", Entries(most, "null"), listed(most, std::nullopt) },
        { "one entry more", Entries(most + 1, "{}"), Fails { beyond } },
        { "one null entry more", Entries(most + 1, "null"), Fails { beyond } },
        // The bound is on the entries kept: an unknown member's array is only stepped over.
        { "a long array elsewhere", R"({"x":[)" + QByteArray("0,").repeated(most) + R"(0],"ok":true,"items":[]})",
            ListFilesResponse { true, std::nullopt, FileItemList {} } },
    };
    for (const auto& c : cases)
        ExpectRead(c);

    try {
        JsonSerializer::Deserialize<ListFilesResponse>(Entries(most + 1, "null"));
        ADD_FAILURE() << "read succeeded";
    } catch (const JsonError& e) {
        // The whole message is checked: it names the failing path and the bound.
        EXPECT_EQ(e.Message(), u"JSON 解析失败：%1：列表超过 %2 项。"_s.arg(beyond).arg(most));
    }
}

// Wraps levels nested arrays in the top-level object, giving levels + 1 levels in all.
QByteArray Nested(int levels)
{
    return R"({"x":)" + QByteArray(levels, '[') + QByteArray(levels, ']') + R"(,"ok":true})";
}

TEST(JsonReader, NestingOfSixtyFourLevelsIsTheLimit)
{
    // The top-level object is the first level.
    ExpectRead(ReadCase<CheckResponse> { "64 levels", Nested(63), CheckResponse { true } });
    // With 65 levels, $.x is level 2 and each [0] adds one, so 63 of them reach level 65, where
    // the read fails.
    ExpectRead(ReadCase<CheckResponse> { "65 levels", Nested(64), Fails { u"$.x"_s + QString(u"[0]"_s).repeated(63) } });
}

TEST(JsonReader, UnknownMembersTakeAnyValidValueAndStrayBytesAreRefused)
{
    // Unknown members may hold any valid JSON, even numbers past double range or lone surrogate
    // escapes, and are skipped. A malformed number, bad UTF-8 or a NUL byte still fails. Known
    // members are strict, so a lone surrogate in service fails. Every duplicate is type-checked,
    // so a wrong first value fails even though a later one would win. A path keeps 100 units of a
    // name: 95 letters plus five Chinese characters, then "…".
    const ReadCase<CheckResponse> cases[] = {
        { "number beyond double range", R"({"ok":true,"x":1e400})", CheckResponse { true } },
        { "number below double range", R"({"x":[-1e-400,1E+999],"ok":true})", CheckResponse { true } },
        { "integer beyond 64 bits", R"({"ok":true,"x":123456789012345678901234567890})", CheckResponse { true } },
        { "lone low surrogate escape", R"({"ok":true,"x":"\uDC00"})", CheckResponse { true } },
        { "lone high surrogate escape deep inside", R"({"x":{"y":["a\uD800b"]},"ok":true})", CheckResponse { true } },
        { "unknown name with a long text", QByteArray(R"({"ok":true,")") + QByteArray(300, 'n') + R"(":"\uDBFF"})",
            CheckResponse { true } },
        { "NUL after the value", "{\"ok\":true}\0{\"ok\":false} trailing garbage"_ba, Fails { u"$"_s } },
        { "NUL between members", "{\"ok\":true,\0\"x\":1}"_ba, Fails { u"$.ok"_s } },
        { "NUL before the value", "\0{\"ok\":true}"_ba, Fails { u"$"_s } },
        { "NUL inside a text", "{\"service\":\"a\0\"}"_ba, Fails { u"$.service"_s } },
        { "duplicate with the wrong type first", R"({"ok":"bad","ok":true})", Fails { u"$.ok"_s } },
        { "duplicate in another case, wrong type first", R"({"OK":1,"ok":true})", Fails { u"$.OK"_s } },
        { "lone surrogate in a known text", R"({"service":"\uD800"})", Fails { u"$.service"_s } },
        { "bad number in an unknown member", R"({"x":01,"ok":true})", Fails { u"$.x"_s } },
        { "bad UTF-8 in an unknown member", "{\"x\":\"\xC0\xAF\",\"ok\":true}", Fails { u"$.x"_s } },
        // A path keeps 100 UTF-16 units of a name and marks the cut.
        { "name of 100 units", R"({"ok":true,")" + QByteArray(100, 'n') + R"(":01})", Fails { u"$."_s + QString(100, u'n') } },
        { "name of 300 units", R"({"ok":true,")" + QByteArray(300, 'n') + R"(":01})", Fails { u"$."_s + QString(100, u'n') + u"…"_s } },
        { "name cut inside its Chinese part", R"({"ok":true,")" + QByteArray(95, 'a') + "文件名字很长" + QByteArray(10, 'b') + R"(":01})",
            Fails { u"$."_s + QString(95, u'a') + u"文件名字很…"_s } },
    };
    for (const auto& c : cases)
        ExpectRead(c);

    // The duplicate rule and the skipping of unknown members hold inside list entries too.
    const ReadCase<ListFilesResponse> items[] = {
        { "duplicate size, wrong type first", R"({"items":[{"size":"x","size":1}]})", Fails { u"$.items[0].size"_s } },
        { "unknown member of an entry", R"({"items":[{"x":1e999,"name":"a"}]})",
            ListFilesResponse { false, {}, FileItemList { FileItemDto { u"a"_s } } } },
    };
    for (const auto& c : items)
        ExpectRead(c);
}

TEST(JsonReader, MessagesQuoteLittleOfAHugeBody)
{
    // A broken member name of 10 MB, built on the heap as a reply arrives.
    QByteArray body = R"({"ok":true,")";
    body.append(QByteArray(10'000'000, 'k'));
    // A raw control byte inside a name is not allowed in JSON, so the read fails after scanning
    // the ten-million-byte name.
    body.append("\x01\":1}");
    // A text that never closes, ten million bytes long.
    const QByteArray unclosed = R"({"ok":true,"x":")" + QByteArray(10'000'000, 'v');
    for (const QByteArray* broken : { &std::as_const(body), &std::as_const(unclosed) }) {
        try {
            JsonSerializer::Deserialize<CheckResponse>(*broken);
            ADD_FAILURE() << "read succeeded";
        } catch (const JsonError& e) {
            // Neither the message nor the path may quote the huge name or text in full.
            EXPECT_LT(e.Message().size(), 400) << e.Message().left(400).toStdString();
            EXPECT_LT(e.Path().size(), 200);
            EXPECT_TRUE(e.Message().contains(e.Path()));
        }
    }
}

TEST(JsonReader, DeepInputFailsWithoutExhaustingTheStack)
{
    // A million open brackets or braces must end in a JsonError, not a crash.
    EXPECT_THROW(JsonSerializer::Deserialize<CheckResponse>(QByteArray(1'000'000, '[')), JsonError);
    EXPECT_THROW(JsonSerializer::Deserialize<CheckResponse>(QByteArray(1'000'000, '{')), JsonError);
}

}
