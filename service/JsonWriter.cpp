/*
 * Builds JSON text one call at a time into a single byte buffer. Every value call first runs
 * BeforeValue, which either uses up a pending member name or adds the comma and, in indented
 * layout, the line break for the innermost open object or array. Begin calls push a Level onto a
 * stack whose depth sets the indentation, and End pops it. Callers must pair each Begin with its
 * End and call Name before each member value, because nothing here checks that.
 */
#include "service/JsonWriter.h"

namespace ZEMClient {

JsonWriter::JsonWriter(Layout layout)
    : m_layout(layout)
{
}

void JsonWriter::AppendEscaped(QByteArray& out, QStringView text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\b':
            out += "\\b";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'"':
        case u'&':
        case u'\'':
        case u'+':
        case u'<':
        case u'>':
        case u'`':
            break;
        default:
            if (u >= 0x20 && u <= 0x7E) {
                out += static_cast<char>(u);
                continue;
            }
        }
        out += "\\u";
        out += hex[(u >> 12) & 0xF];
        out += hex[(u >> 8) & 0xF];
        out += hex[(u >> 4) & 0xF];
        out += hex[u & 0xF];
    }
    out += '"';
}

void JsonWriter::NewLine()
{
    if (m_layout != Layout::Indented)
        return;
    m_out += "\r\n";
    // The depth is read after a Begin has pushed or an End has popped, so members sit one level in
    // and a closing bracket lines up with its parent.
    m_out += QByteArray(2 * m_levels.size(), ' ');
}

void JsonWriter::BeforeValue()
{
    // The value follows its name directly, because Name already wrote the separator.
    if (m_afterName) {
        m_afterName = false;
        return;
    }
    // A top-level value needs no comma and no line break.
    if (m_levels.isEmpty())
        return;
    Level& level = m_levels.last();
    // The post-increment gives the first member no comma but still a line break.
    if (level.count++ > 0)
        m_out += ',';
    NewLine();
}

void JsonWriter::Name(QStringView name)
{
    BeforeValue();
    AppendEscaped(m_out, name);
    m_out += m_layout == Layout::Indented ? ": " : ":";
    m_afterName = true;
}

void JsonWriter::BeginObject()
{
    BeforeValue();
    m_out += '{';
    m_levels.append({ true, 0 });
}

void JsonWriter::BeginArray()
{
    BeforeValue();
    m_out += '[';
    m_levels.append({ false, 0 });
}

void JsonWriter::End(char bracket)
{
    // The level is popped before NewLine, so an empty container closes on its own line as {} or
    // [].
    const bool hadMembers = m_levels.takeLast().count > 0;
    if (hadMembers)
        NewLine();
    m_out += bracket;
}

void JsonWriter::EndObject()
{
    End('}');
}
void JsonWriter::EndArray()
{
    End(']');
}

void JsonWriter::String(QStringView value)
{
    BeforeValue();
    AppendEscaped(m_out, value);
}

void JsonWriter::String(const std::optional<QString>& value)
{
    if (value)
        String(QStringView(*value));
    else
        Null();
}

void JsonWriter::Bool(bool value)
{
    BeforeValue();
    m_out += value ? "true" : "false";
}

void JsonWriter::Int64(qint64 value)
{
    BeforeValue();
    m_out += QByteArray::number(value);
}

void JsonWriter::Null()
{
    BeforeValue();
    m_out += "null";
}

}
