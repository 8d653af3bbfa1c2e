#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace ZEMClient {

// Writes JSON as the service and the updater expect it: pure ASCII, with every
// character outside printable ASCII and each of " & ' + < > ` escaped as \uXXXX
// (upper-case hex), the short escapes for \b \t \n \f \r and a doubled backslash.
//
// Compact layout has no white space. Indented layout puts one member or element
// per line, two blanks per level, CR LF between lines, a blank after each colon
// and no line break after the last closing bracket.
class JsonWriter final {
public:
    enum class Layout { Compact, Indented };

    explicit JsonWriter(Layout layout = Layout::Compact);

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    void Name(QStringView name);

    void String(QStringView value);
    void String(const std::optional<QString>& value);
    void Bool(bool value);
    void Int64(qint64 value);
    void Null();

    // The document written so far, as ASCII bytes.
    const QByteArray& Bytes() const { return m_out; }

    static void AppendEscaped(QByteArray& out, QStringView text);

private:
    struct Level {
        bool object = false;
        int count = 0;
    };

    void BeforeValue();
    void NewLine();
    void End(char bracket);

    Layout m_layout;
    QByteArray m_out;
    QList<Level> m_levels;
    bool m_afterName = false;
};

}
