#pragma once

#include <QByteArrayView>
#include <QString>

#include <string_view>

namespace ZEMClient {

// A JSON text breaks the grammar (RFC 8259) at a byte offset.
struct JsonSyntaxError {
    qsizetype Offset;
    QString What;
};

// A strict, forward-only reader of JSON tokens over a whole body. It holds no
// tree and copies nothing it is not asked to keep, so a caller can map values
// straight into records and step over the rest. Every fault throws
// JsonSyntaxError.
class JsonCursor final {
public:
    explicit JsonCursor(QByteArrayView text);

    // Steps over blanks, tabs, line feeds and carriage returns, and gives the
    // next byte, or -1 at the end of the text.
    int Peek();
    bool AtEnd();
    void Expect(char c);
    void Literal(std::string_view word);

    struct StringFacts {
        // The text held more UTF-16 units than were kept.
        bool Cut = false;
        // A \u escape left a surrogate without its other half.
        bool UnpairedSurrogate = false;
    };
    // Reads the string at the cursor, escapes undone. Up to `keep` UTF-16
    // units go into `out` when it is given; the rest is checked and dropped.
    StringFacts String(QString* out, qsizetype keep);

    struct NumberToken {
        QByteArrayView Text;
        bool Integer = true;
    };
    NumberToken Number();

    qsizetype Offset() const noexcept { return m_at; }
    [[noreturn]] void Fail(const QString& what) const;

private:
    char32_t Utf8CodePoint();
    char16_t Hex4();

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

}
