#include "service/JsonSerializer.h"

#include "service/Errors.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace ZEMClient::JsonSerializer {
namespace {

    using Json = nlohmann::ordered_json;

    // ---- the path of a value inside a reply: $.items[3].size -----------------

    // A step into an object (the member's name, none before the first name) or
    // into an array (the index of the element under way).
    struct PathSegment {
        std::variant<std::optional<QString>, qsizetype> step;
    };

    QString JoinPath(const QList<PathSegment>& segments)
    {
        QString path = QStringLiteral("$");
        for (const auto& segment : segments) {
            if (const auto* index = std::get_if<qsizetype>(&segment.step))
                path += u'[' + QString::number(*index) + u']';
            else if (const auto& name = std::get<std::optional<QString>>(segment.step))
                path += u'.' + *name;
        }
        return path;
    }

    [[noreturn]] void Fail(const QString& path, const QString& what)
    {
        throw JsonError(QStringLiteral("JSON 解析失败：%1：%2").arg(path, what), path);
    }

    // ---- strict parse into a DOM that keeps member order ----------------------

    // Builds the DOM from nlohmann's SAX events so that it can refuse nesting past
    // the limit before going deeper, and name the path of a syntax error.
    class DomBuilder final : public nlohmann::json_sax<Json> {
    public:
        Json root;

        bool null() override { return Put(nullptr); }
        bool boolean(bool value) override { return Put(value); }
        bool number_integer(number_integer_t value) override { return Put(value); }
        bool number_unsigned(number_unsigned_t value) override { return Put(value); }
        bool number_float(number_float_t value, const string_t&) override { return Put(value); }
        bool string(string_t& value) override { return Put(std::move(value)); }
        bool binary(binary_t& value) override { return Put(Json::binary(std::move(value))); }

        bool start_object(std::size_t) override { return Open(Json::object()); }
        bool start_array(std::size_t) override { return Open(Json::array()); }
        bool end_object() override { return Close(); }
        bool end_array() override { return Close(); }
        bool key(string_t& name) override
        {
            m_key = std::move(name);
            m_path.last().step = std::optional(QString::fromStdString(m_key));
            return true;
        }

        bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override
        {
            Fail(JoinPath(m_path), QStringLiteral("JSON 格式不正确（第 %1 字节）：%2").arg(position).arg(QString::fromUtf8(error.what())));
        }

    private:
        // Where the next value goes, and its path segment.
        Json* Slot()
        {
            if (m_stack.empty())
                return &root;
            Json& parent = *m_stack.back();
            if (parent.is_array()) {
                parent.push_back(nullptr);
                return &parent.back();
            }
            return &parent[m_key];
        }

        // A value is complete: an array's path moves on to the next element.
        void Completed()
        {
            if (!m_stack.empty() && m_stack.back()->is_array())
                ++std::get<qsizetype>(m_path.last().step);
        }

        template <typename V> bool Put(V&& value)
        {
            *Slot() = Json(std::forward<V>(value));
            Completed();
            return true;
        }

        bool Open(Json container)
        {
            if (static_cast<int>(m_stack.size()) >= MaxDepth)
                Fail(JoinPath(m_path), QStringLiteral("嵌套超过 %1 层。").arg(MaxDepth));
            const bool array = container.is_array();
            Json* slot = Slot();
            *slot = std::move(container);
            m_stack.push_back(slot);
            m_path.append(array ? PathSegment { qsizetype { 0 } } : PathSegment { std::optional<QString>() });
            return true;
        }

        bool Close()
        {
            m_stack.pop_back();
            m_path.removeLast();
            Completed();
            return true;
        }

        std::vector<Json*> m_stack;
        QList<PathSegment> m_path;
        std::string m_key;
    };

    Json ParseStrict(QByteArrayView body)
    {
        DomBuilder builder;
        const auto* begin = reinterpret_cast<const std::uint8_t*>(body.data());
        Json::sax_parse(begin, begin + body.size(), &builder, nlohmann::detail::input_format_t::json, true, false);
        return std::move(builder.root);
    }

    // ---- values ---------------------------------------------------------------

    class Reader {
    public:
        explicit Reader(QList<PathSegment> path = {})
            : m_path(std::move(path))
        {
        }

        template <WireRecord T> T Record(const Json& value)
        {
            if (!value.is_object())
                Fail(JoinPath(m_path), QStringLiteral("应为 JSON 对象。"));
            auto fields = DefaultFields<T>(std::make_index_sequence<std::tuple_size_v<decltype(AppJsonSerializerContext<T>::Members)>>());
            for (const auto& [name, member] : value.items()) {
                const QString key = QString::fromStdString(name);
                m_path.append(PathSegment { std::optional(key) });
                FillMatching<T>(key, member, fields);
                m_path.removeLast();
            }
            return std::apply([](auto&&... v) { return T { std::move(v)... }; }, std::move(fields));
        }

    private:
        template <WireRecord T, std::size_t... I> static auto DefaultFields(std::index_sequence<I...>)
        {
            return std::tuple<
                std::remove_cvref_t<decltype(std::declval<T&>().*(std::get<I>(AppJsonSerializerContext<T>::Members).Field))>...> {};
        }

        template <WireRecord T, typename Fields> void FillMatching(const QString& key, const Json& value, Fields& fields)
        {
            constexpr auto& members = AppJsonSerializerContext<T>::Members;
            [&]<std::size_t... I>(std::index_sequence<I...>)
            {
                static_cast<void>(((Matches(key, std::get<I>(members).Name) ? (Read(value, std::get<I>(fields)), true) : false) || ...));
            }
            (std::make_index_sequence<std::tuple_size_v<Fields>>());
        }

        static bool Matches(const QString& key, std::u16string_view name)
        {
            return QStringView(key).compare(QStringView(name.data(), qsizetype(name.size())), Qt::CaseInsensitive) == 0;
        }

        [[noreturn]] void Wrong(const QString& what) const { Fail(JoinPath(m_path), what); }

        void Read(const Json& value, bool& out) const
        {
            if (!value.is_boolean())
                Wrong(QStringLiteral("应为 true 或 false。"));
            out = value.get<bool>();
        }

        void Read(const Json& value, std::optional<QString>& out) const
        {
            if (value.is_null())
                out.reset();
            else if (value.is_string())
                out = QString::fromStdString(value.get_ref<const std::string&>());
            else
                Wrong(QStringLiteral("应为字符串或 null。"));
        }

        void Read(const Json& value, std::optional<qint64>& out) const
        {
            if (value.is_null()) {
                out.reset();
            } else if (value.is_number_integer() && !value.is_number_unsigned()) {
                out = value.get<std::int64_t>();
            } else if (value.is_number_unsigned()) {
                const auto u = value.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
                    Wrong(QStringLiteral("整数超出 64 位有符号范围。"));
                out = static_cast<qint64>(u);
            } else if (value.is_string()) {
                out = IntegerFromText(QString::fromStdString(value.get_ref<const std::string&>()));
            } else {
                Wrong(QStringLiteral("应为 64 位整数或 null。"));
            }
        }

        qint64 IntegerFromText(const QString& text) const
        {
            static const QRegularExpression form(QStringLiteral("\\A-?[0-9]+\\z"));
            bool ok = false;
            const qint64 value = form.match(text).hasMatch() ? text.toLongLong(&ok) : 0;
            if (!ok)
                Wrong(QStringLiteral("字符串中应为 64 位整数。"));
            return value;
        }

        std::optional<IsoDateTimeText> DateText(const Json& value) const
        {
            if (!value.is_string())
                Wrong(QStringLiteral("应为日期时间字符串。"));
            return ParseIsoDateTime(QString::fromStdString(value.get_ref<const std::string&>()));
        }

        void Read(const Json& value, DateTime& out) const
        {
            const auto text = DateText(value);
            const auto parsed = text ? ToDateTime(*text) : std::nullopt;
            if (!parsed)
                Wrong(QStringLiteral("日期时间格式无效。"));
            out = *parsed;
        }

        void Read(const Json& value, std::optional<DateTimeOffset>& out) const
        {
            if (value.is_null()) {
                out.reset();
                return;
            }
            const auto text = DateText(value);
            const auto parsed = text ? ToDateTimeOffset(*text) : std::nullopt;
            if (!parsed)
                Wrong(QStringLiteral("日期时间格式无效。"));
            out = parsed;
        }

        void Read(const Json& value, std::optional<FileItemList>& out)
        {
            if (value.is_null()) {
                out.reset();
                return;
            }
            if (!value.is_array())
                Wrong(QStringLiteral("应为数组或 null。"));
            FileItemList items;
            items.reserve(static_cast<qsizetype>(value.size()));
            for (const Json& element : value) {
                m_path.append(PathSegment { items.size() });
                if (element.is_null())
                    items.append(std::nullopt);
                else
                    items.append(Record<FileItemDto>(element));
                m_path.removeLast();
            }
            out = std::move(items);
        }

        QList<PathSegment> m_path;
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
    const Json document = ParseStrict(body);
    if (document.is_null())
        return std::nullopt;
    return Reader().Record<T>(document);
}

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
