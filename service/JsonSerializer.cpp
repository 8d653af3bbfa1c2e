/*
 * Turns wire records into JSON and back, both driven by AppJsonSerializerContext<T>::Members,
 * whose entries pair a JSON name with a pointer to a field. Reader pulls tokens from a JsonCursor,
 * converts each known member straight into its field and tracks the path of its position. Every
 * failure, of syntax or of kind, ends as one JsonError carrying that path, such as
 * $.items[3].size. Writing walks the same table in order into a JsonWriter. Serialize and
 * Deserialize are instantiated only for the record types listed at the end.
 */
#include "service/JsonSerializer.h"

#include "service/Errors.h"
#include "service/JsonCursor.h"

#include <QRegularExpression>

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ZEMClient::JsonSerializer {
namespace {

    // ---- the path of a value inside a reply: $.items[3].size -----------------

    // Names longer than this are shown cut in paths and messages; no member
    // name of a record comes near it, so a longer name never matches.
    constexpr qsizetype KeptNameLength = 100;

    // A step into an object (the member's name, none before the first name) or
    // into an array (the index of the element under way).
    struct PathSegment {
        std::variant<std::optional<QString>, qsizetype> step;
        bool cut = false;
    };

    // A name segment adds .name, with … when the name was cut, an index adds [n], and an object
    // whose first name is not read yet adds nothing: items, 3, size give $.items[3].size.
    QString JoinPath(const std::vector<PathSegment>& segments)
    {
        QString path = QStringLiteral("$");
        for (const auto& segment : segments) {
            if (const auto* index = std::get_if<qsizetype>(&segment.step))
                path += u'[' + QString::number(*index) + u']';
            else if (const auto& name = std::get<std::optional<QString>>(segment.step))
                path += u'.' + *name + (segment.cut ? QStringLiteral("…") : QString());
        }
        return path;
    }

    [[noreturn]] void Fail(const QString& path, const QString& what)
    {
        throw JsonError(QStringLiteral("JSON 解析失败：%1：%2").arg(path, what), path);
    }

    // ---- values ---------------------------------------------------------------

    // Reads a reply straight into its record as the tokens come: a known
    // member's value is converted on the spot, an unknown one is stepped over
    // without being kept. Time and memory grow with the body alone.
    class Reader {
    public:
        explicit Reader(QByteArrayView body)
            : m_cursor(body)
        {
        }

        template <WireRecord T> std::optional<T> Document()
        {
            try {
                // A top-level null yields an empty optional rather than an error.
                std::optional<T> record;
                const int next = m_cursor.Peek();
                if (next == 'n')
                    m_cursor.Literal("null");
                else if (next == '{')
                    record = Record<T>();
                else if (next >= 0 && StartsValue(next))
                    Wrong(QStringLiteral("应为 JSON 对象。"));
                else
                    m_cursor.Fail(QStringLiteral("应为一个 JSON 值。"));
                if (!m_cursor.AtEnd())
                    m_cursor.Fail(QStringLiteral("JSON 值之后还有其他内容。"));
                return record;
            } catch (const JsonSyntaxError& error) {
                // m_path is not unwound when a throw passes through Members or Elements, so the
                // path given here is still the one where the syntax fault occurred; the offset is
                // shown counting from 1.
                Wrong(QStringLiteral("JSON 格式不正确（第 %1 字节）：%2").arg(error.Offset + 1).arg(error.What));
            }
        }

    private:
        static bool StartsValue(int c)
        {
            return c == '{' || c == '[' || c == '"' || c == 't' || c == 'f' || c == 'n' || c == '-' || (c >= '0' && c <= '9');
        }

        [[noreturn]] void Wrong(const QString& what) const { Fail(JoinPath(m_path), what); }

        // A value of another kind than the member takes: the kind is wrong when
        // the value at least starts like one, else the text is broken.
        [[noreturn]] void WrongKind(const QString& what)
        {
            // A value that starts like some JSON value simply has the wrong kind; otherwise Fail
            // throws a JsonSyntaxError, which Document turns into a syntax message.
            if (StartsValue(m_cursor.Peek()))
                Wrong(what);
            m_cursor.Fail(QStringLiteral("不是合法的 JSON 值。"));
        }

        void Open()
        {
            // Depth is given back only on a normal close; after a throw the read is abandoned,
            // except in CountElements, which restores it.
            if (++m_depth > MaxDepth)
                Wrong(QStringLiteral("嵌套超过 %1 层。").arg(MaxDepth));
        }

        // Reads an object's members one by one, calling `member` with each
        // name; the callback reads or skips the value.
        template <typename OnMember> void Members(OnMember&& member)
        {
            Open();
            m_cursor.Expect('{');
            // A nameless segment stands for the object until its first name is read, so a fault
            // right after { shows the object's own path.
            m_path.push_back(PathSegment { std::optional<QString>() });
            if (m_cursor.Peek() != '}') {
                for (;;) {
                    if (m_cursor.Peek() != '"')
                        m_cursor.Fail(QStringLiteral("应为用引号括起的成员名。"));
                    QString name;
                    const auto facts = m_cursor.String(&name, KeptNameLength);
                    m_path.back() = PathSegment { std::optional(name), facts.Cut };
                    if (facts.UnpairedSurrogate)
                        Wrong(QStringLiteral("成员名中有不成对的代理项。"));
                    m_cursor.Expect(':');
                    // A cut name is passed on empty, so it matches no member and is skipped. The
                    // callback must consume the whole value, or the next check finds no comma or
                    // brace and fails. A name given twice is read twice, and in Record the later
                    // value overwrites the earlier.
                    member(facts.Cut ? QString() : name);
                    if (m_cursor.Peek() != ',')
                        break;
                    // After a comma a quoted name is required, so a trailing comma before } is a
                    // syntax fault.
                    m_cursor.Expect(',');
                }
            }
            m_cursor.Expect('}');
            m_path.pop_back();
            --m_depth;
        }

        template <typename OnElement> void Elements(OnElement&& element)
        {
            Open();
            m_cursor.Expect('[');
            m_path.push_back(PathSegment { qsizetype { 0 } });
            if (m_cursor.Peek() != ']') {
                for (;;) {
                    element();
                    if (m_cursor.Peek() != ',')
                        break;
                    m_cursor.Expect(',');
                    // The index moves only after a comma, so it names the element being read,
                    // counting from 0.
                    ++std::get<qsizetype>(m_path.back().step);
                }
            }
            m_cursor.Expect(']');
            m_path.pop_back();
            --m_depth;
        }

        // Steps over any valid value, keeping nothing of it.
        void Skip()
        {
            switch (m_cursor.Peek()) {
            case '{':
                Members([this](const QString&) { Skip(); });
                break;
            case '[':
                Elements([this] { Skip(); });
                break;
            case '"':
                m_cursor.String(nullptr, 0);
                break;
            case 't':
                m_cursor.Literal("true");
                break;
            case 'f':
                m_cursor.Literal("false");
                break;
            case 'n':
                m_cursor.Literal("null");
                break;
            default:
                // Anything else must be a number; Number rejects a byte that cannot start one,
                // such as ] after a trailing comma.
                m_cursor.Number();
            }
        }

        // The number of elements of the array at the cursor, up to one past
        // MaxListEntries, found by stepping over them once, so that a list is
        // allocated once at its full size rather than grown by copies; 0 when
        // the array is broken, which the reading proper then reports.
        qsizetype CountElements()
        {
            struct EnoughCounted { };
            // JsonCursor is only a view and an offset, so this copy is cheap; cursor, path and
            // depth are put back afterwards so the real read starts again at [.
            const JsonCursor start = m_cursor;
            const auto path = m_path;
            const int depth = m_depth;
            qsizetype count = 0;
            try {
                Elements([&] {
                    // Counting stops by a throw as soon as MaxListEntries is passed, so at most
                    // that many elements are skipped here and the result never exceeds
                    // MaxListEntries.
                    if (++count > MaxListEntries)
                        throw EnoughCounted {};
                    Skip();
                });
            } catch (const EnoughCounted&) {
                count = MaxListEntries;
            } catch (const JsonSyntaxError&) {
                // A broken array counts 0 here and is reported by the real read, which fails at
                // the same place with its own path.
                count = 0;
            } catch (const JsonError&) {
                count = 0;
            }
            m_cursor = start;
            m_path = path;
            m_depth = depth;
            return count;
        }

        template <WireRecord T> T Record()
        {
            // One default-constructed value per member, in Members order, so a member missing from
            // the reply keeps its default: false, an empty optional or a default DateTime.
            auto fields = DefaultFields<T>(std::make_index_sequence<std::tuple_size_v<decltype(AppJsonSerializerContext<T>::Members)>>());
            Members([&](const QString& name) {
                if (!FillMatching<T>(name, fields))
                    Skip();
            });
            // T is aggregate-initialised from the tuple in Members order, so that order must be
            // the order of T's fields.
            return std::apply([](auto&&... v) { return T { std::move(v)... }; }, std::move(fields));
        }

        template <WireRecord T, std::size_t... I> static auto DefaultFields(std::index_sequence<I...>)
        {
            return std::tuple<
                std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(AppJsonSerializerContext<T>::Members).Field))>...> {};
        }

        template <WireRecord T, typename Fields> bool FillMatching(const QString& key, Fields& fields)
        {
            constexpr auto& members = AppJsonSerializerContext<T>::Members;
            return [&]<std::size_t... I>(std::index_sequence<I...>)
            {
                // The || fold stops at the first member whose name matches, so one field at most
                // is filled per key; false means none matched and the value must be skipped.
                return ((Matches(key, std::get<I>(members).Name) ? (Read(std::get<I>(fields)), true) : false) || ...);
            }
            (std::make_index_sequence<std::tuple_size_v<Fields>>());
        }

        static bool Matches(const QString& key, std::u16string_view name)
        {
            // Names match without regard to case, so fileName and FileName fill the same field.
            return QStringView(key).compare(QStringView(name.data(), qsizetype(name.size())), Qt::CaseInsensitive) == 0;
        }

        QString Text()
        {
            QString text;
            // String values get no length limit, unlike names; only the body's size bounds them.
            if (m_cursor.String(&text, std::numeric_limits<qsizetype>::max()).UnpairedSurrogate)
                Wrong(QStringLiteral("字符串中有不成对的代理项。"));
            return text;
        }

        bool IsNull()
        {
            if (m_cursor.Peek() != 'n')
                return false;
            m_cursor.Literal("null");
            return true;
        }

        void Read(bool& out)
        {
            const int next = m_cursor.Peek();
            if (next == 't') {
                m_cursor.Literal("true");
                out = true;
            } else if (next == 'f') {
                m_cursor.Literal("false");
                out = false;
            } else {
                WrongKind(QStringLiteral("应为 true 或 false。"));
            }
        }

        void Read(std::optional<QString>& out)
        {
            if (IsNull())
                out.reset();
            else if (m_cursor.Peek() == '"')
                out = Text();
            else
                WrongKind(QStringLiteral("应为字符串或 null。"));
        }

        void Read(std::optional<qint64>& out)
        {
            const int next = m_cursor.Peek();
            if (IsNull()) {
                out.reset();
            } else if (next == '"') {
                // Integers are also accepted inside quotes: "42" gives 42.
                out = IntegerFromText(Text());
            } else if (next == '-' || (next >= '0' && next <= '9')) {
                const auto number = m_cursor.Number();
                if (!number.Integer)
                    Wrong(QStringLiteral("应为整数，不能有小数或指数。"));
                bool ok = false;
                // toLongLong reports failure on overflow, so 9223372036854775808 is refused rather
                // than wrapped.
                out = number.Text.toLongLong(&ok);
                if (!ok)
                    Wrong(QStringLiteral("整数超出 64 位有符号范围。"));
            } else {
                WrongKind(QStringLiteral("应为 64 位整数或 null。"));
            }
        }

        qint64 IntegerFromText(const QString& text) const
        {
            static const QRegularExpression form(QStringLiteral("\\A-?[0-9]+\\z"));
            bool ok = false;
            // Only an optional minus and digits pass, so "+5", " 5" and "5.0" are refused; when
            // the form fails, ok stays false and the error follows.
            const qint64 value = form.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
            if (!ok)
                Wrong(QStringLiteral("字符串中应为 64 位整数。"));
            return value;
        }

        std::optional<IsoDateTimeText> DateText()
        {
            if (m_cursor.Peek() != '"')
                WrongKind(QStringLiteral("应为日期时间字符串。"));
            return ParseIsoDateTime(Text());
        }

        void Read(DateTime& out)
        {
            // A DateTime member is not optional, so a null here starts a value of the wrong kind
            // and DateText refuses it.
            const auto text = DateText();
            // Both the ISO parse and the conversion must succeed; either one coming back empty
            // gives the same error.
            const auto parsed = text ? ToDateTime(*text) : std::nullopt;
            if (!parsed)
                Wrong(QStringLiteral("日期时间格式无效。"));
            out = *parsed;
        }

        void Read(std::optional<DateTimeOffset>& out)
        {
            if (IsNull()) {
                out.reset();
                return;
            }
            const auto text = DateText();
            const auto parsed = text ? ToDateTimeOffset(*text) : std::nullopt;
            if (!parsed)
                Wrong(QStringLiteral("日期时间格式无效。"));
            out = parsed;
        }

        void Read(std::optional<FileItemList>& out)
        {
            if (IsNull()) {
                out.reset();
                return;
            }
            if (m_cursor.Peek() != '[')
                WrongKind(QStringLiteral("应为数组或 null。"));
            FileItemList items;
            // Reserving the counted size once avoids regrowth, at the price of stepping over the
            // array twice.
            items.reserve(CountElements());
            Elements([&] {
                // Each entry becomes a record and then a row, so their number
                // is bounded as well as the body's bytes: a small body of
                // empty entries would otherwise fill the memory.
                if (items.size() == MaxListEntries)
                    Wrong(QStringLiteral("列表超过 %1 项。").arg(MaxListEntries));
                // A null entry is kept as an empty slot, so positions match the reply.
                if (IsNull())
                    items.append(std::nullopt);
                else if (m_cursor.Peek() == '{')
                    items.append(Record<FileItemDto>());
                else
                    WrongKind(QStringLiteral("应为 JSON 对象或 null。"));
            });
            out = std::move(items);
        }

        JsonCursor m_cursor;
        std::vector<PathSegment> m_path;
        int m_depth = 0;
    };

    // ---- writing ---------------------------------------------------------------

    void Write(JsonWriter& w, const std::optional<QString>& v)
    {
        w.String(v);
    }
    void Write(JsonWriter& w, bool v)
    {
        w.Bool(v);
    }
    void Write(JsonWriter& w, const std::optional<qint64>& v)
    {
        // An empty optional is written as null rather than left out, so every member of the table
        // appears in the output.
        if (v)
            w.Int64(*v);
        else
            w.Null();
    }
    void Write(JsonWriter& w, const DateTime& v)
    {
        w.String(QStringView(FormatIso(v)));
    }
    void Write(JsonWriter& w, const std::optional<DateTimeOffset>& v)
    {
        if (v)
            w.String(QStringView(FormatIso(*v)));
        else
            w.Null();
    }

    template <WireRecord T> void WriteRecord(JsonWriter& w, const T& record);

    void Write(JsonWriter& w, const std::optional<FileItemList>& items)
    {
        if (!items) {
            w.Null();
            return;
        }
        w.BeginArray();
        for (const auto& item : *items) {
            // Empty slots go out as null, matching how Read keeps them.
            if (item)
                WriteRecord(w, *item);
            else
                w.Null();
        }
        w.EndArray();
    }

    template <WireRecord T> void WriteRecord(JsonWriter& w, const T& record)
    {
        w.BeginObject();
        std::apply(
            [&](const auto&... member) {
                ((w.Name(QStringView(member.Name.data(), qsizetype(member.Name.size()))), Write(w, record.*(member.Field))), ...);
            },
            AppJsonSerializerContext<T>::Members);
        w.EndObject();
    }

}

template <WireRecord T> QByteArray Serialize(const T& record, JsonWriter::Layout layout)
{
    JsonWriter writer(layout);
    WriteRecord(writer, record);
    return writer.Bytes();
}

template <WireRecord T> std::optional<T> Deserialize(QByteArrayView body)
{
    // A leading UTF-8 byte order mark is dropped; the cursor would otherwise meet bytes that start
    // no value and fail.
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    return Reader(body).Document<T>();
}

// The templates are defined only in this file, so these explicit instantiations are the only
// Serialize and Deserialize versions other files can link against, and writable and readable types
// are listed separately.
#define ZEM_WRITABLE(T) template QByteArray Serialize<T>(const T&, JsonWriter::Layout);
#define ZEM_READABLE(T) template std::optional<T> Deserialize<T>(QByteArrayView);

ZEM_WRITABLE(SecureEnvelope)
ZEM_WRITABLE(CheckRequest)
ZEM_WRITABLE(UpdateCheckRequest)
ZEM_WRITABLE(NotificationRequest)
ZEM_WRITABLE(ListFilesRequest)
ZEM_WRITABLE(DownloadFileRequest)
// Replies are written only as indented dumps for the run log.
ZEM_WRITABLE(CheckResponse)
ZEM_WRITABLE(UpdateCheckResponse)
ZEM_WRITABLE(NotificationResponse)
ZEM_WRITABLE(ListFilesResponse)
ZEM_WRITABLE(FileItemDto)

ZEM_READABLE(CheckResponse)
ZEM_READABLE(UpdateCheckResponse)
ZEM_READABLE(NotificationResponse)
ZEM_READABLE(ListFilesResponse)
ZEM_READABLE(FileItemDto)

#undef ZEM_WRITABLE
#undef ZEM_READABLE

}
