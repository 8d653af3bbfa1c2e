/*
 * Parses a Content-Disposition field value in two stages. A Scanner walks the octets for the type
 * token and a list of ';'-separated name=value parameters, rejecting the whole field on any
 * grammar break. The filename and filename* parameters are then decoded. A quoted filename may be
 * one Base64 encoded word, decoded through Base64::Decode and DecodeCharset. filename* goes
 * through DecodeExtValue, which undoes percent-encoding and then applies DecodeCharset.
 * DecodeCharset accepts only UTF-8, ISO-8859-1 and US-ASCII, strictly.
 */
#include "service/ContentDisposition.h"

#include "service/Base64.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QStringDecoder>

#include <stdexcept>

namespace ZEMClient {

namespace {

    // Token characters are printable ASCII other than the listed separators; space, controls and
    // bytes 0x7F and above end a token.
    bool IsTokenChar(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F)
            return false;
        return QByteArrayView("()<>@,;:\\\"/[]?={}").indexOf(c) < 0;
    }

    // Characters allowed unescaped in an extended value and its charset name: letters, digits and
    // the listed marks; anything else must be percent-encoded.
    bool IsAttrChar(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            return true;
        return QByteArrayView("!#$&+-.^_`|~").indexOf(c) >= 0;
    }

    int HexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Octets in a named charset, strictly: a malformed sequence is none.
    std::optional<QString> DecodeCharset(QByteArrayView charset, QByteArrayView octets)
    {
        const QByteArray name = charset.toByteArray().toLower();
        if (name == "utf-8") {
            // Stateless means this one call sees the whole input, so nothing is held back for
            // later; ConvertInitialBom keeps a leading mark as U+FEFF. Any error then makes the
            // result none.
            QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            QString text = decoder.decode(octets);
            if (decoder.hasError())
                return std::nullopt;
            return text;
        }
        if (name == "iso-8859-1") {
            // 0x80 to 0x9F are no characters of ISO-8859-1: such a value was
            // written in another charset.
            for (char c : octets)
                if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F)
                    return std::nullopt;
            return QString::fromLatin1(octets);
        }
        if (name == "us-ascii") {
            for (char c : octets)
                if (static_cast<unsigned char>(c) >= 0x80)
                    return std::nullopt;
            return QString::fromLatin1(octets);
        }
        // Names are matched lower-cased but not trimmed; any other charset gives none.
        return std::nullopt;
    }

    // Quoted records the value's form, since filename* is taken only as a token and filename is
    // decoded differently depending on it.
    struct Parameter {
        QByteArray Name; // lower-cased
        QByteArray Value; // unquoted
        bool Quoted = false;
    };

    // Cursor over the field value; Peek does no bounds test, so every caller checks AtEnd first.
    class Scanner {
    public:
        explicit Scanner(QByteArrayView text)
            : m_text(text)
        {
        }

        bool AtEnd() const { return m_pos >= m_text.size(); }
        char Peek() const { return m_text[m_pos]; }
        void Advance() { ++m_pos; }

        void SkipBlanks()
        {
            while (!AtEnd() && (Peek() == ' ' || Peek() == '\t'))
                Advance();
        }

        std::optional<QByteArray> Token()
        {
            const qsizetype start = m_pos;
            while (!AtEnd() && IsTokenChar(Peek()))
                Advance();
            if (m_pos == start)
                return std::nullopt;
            return m_text.sliced(start, m_pos - start).toByteArray();
        }

        // A quoted-string with its escapes undone; none when it never closes.
        std::optional<QByteArray> QuotedString()
        {
            // Steps over the opening quote the caller has already seen; a backslash takes the next
            // octet literally, and a bare control other than tab makes the string invalid.
            Advance();
            QByteArray value;
            while (!AtEnd()) {
                const char c = Peek();
                Advance();
                if (c == '"')
                    return value;
                if (c == '\\') {
                    if (AtEnd())
                        return std::nullopt;
                    value.append(Peek());
                    Advance();
                    continue;
                }
                const auto u = static_cast<unsigned char>(c);
                if ((u < 0x20 && c != '\t') || u == 0x7F)
                    return std::nullopt;
                value.append(c);
            }
            return std::nullopt;
        }

    private:
        QByteArrayView m_text;
        qsizetype m_pos = 0;
    };

    std::optional<QList<Parameter>> ParseParameters(Scanner& scanner)
    {
        QList<Parameter> parameters;
        // Names seen so far: a repeated one makes the field invalid.
        QSet<QByteArray> names;
        scanner.SkipBlanks();
        // Each round needs ';', a token name, '=' and a token or quoted value. "attachment;
        // filename" fails at the missing '=', and a trailing ';' fails because no name follows.
        while (!scanner.AtEnd()) {
            if (scanner.Peek() != ';')
                return std::nullopt;
            scanner.Advance();
            scanner.SkipBlanks();
            Parameter parameter;
            const auto name = scanner.Token();
            if (!name)
                return std::nullopt;
            parameter.Name = name->toLower();
            scanner.SkipBlanks();
            if (scanner.AtEnd() || scanner.Peek() != '=')
                return std::nullopt;
            scanner.Advance();
            scanner.SkipBlanks();
            if (scanner.AtEnd())
                return std::nullopt;
            parameter.Quoted = scanner.Peek() == '"';
            const auto value = parameter.Quoted ? scanner.QuotedString() : scanner.Token();
            if (!value)
                return std::nullopt;
            parameter.Value = *value;
            // Duplicates are compared after lower-casing, so "filename" and "FileName" together
            // reject the field.
            if (names.contains(parameter.Name))
                return std::nullopt;
            names.insert(parameter.Name);
            parameters.append(parameter);
            scanner.SkipBlanks();
        }
        return parameters;
    }

    // A quoted filename that is exactly one encoded word "=?charset?B?text?="
    // is decoded; anything else, or a word that does not decode, stays as it is.
    QString DecodeEncodedWord(const QByteArray& value)
    {
        const QString literal = QString::fromLatin1(value);
        if (!value.startsWith("=?") || !value.endsWith("?=") || value.size() < 8)
            return literal;
        const QList<QByteArray> parts = value.mid(2, value.size() - 4).split('?');
        if (parts.size() != 3 || parts[1].toLower() != "b" || parts[0].isEmpty())
            return literal;
        QByteArray charset = parts[0];
        // A language suffix after '*' is cut from the charset, so "utf-8*en" is read as UTF-8.
        if (const qsizetype star = charset.indexOf('*'); star >= 0)
            charset.truncate(star);
        try {
            // A Base64 error and a strict charset failure both fall back to the literal, so a
            // quoted filename always yields some text.
            const QByteArray octets = Base64::Decode(QString::fromLatin1(parts[2]));
            return DecodeCharset(charset, octets).value_or(literal);
        } catch (const std::invalid_argument&) {
            return literal;
        }
    }

}

std::optional<QString> DecodeExtValue(QByteArrayView extValue)
{
    const qsizetype first = extValue.indexOf('\'');
    // The charset must be non-empty, so a leading quote gives first == 0 and none. For
    // "UTF-8'en'a%20b" the charset is "UTF-8", the language "en" and the encoded part "a%20b".
    if (first <= 0)
        return std::nullopt;
    const qsizetype second = extValue.sliced(first + 1).indexOf('\'');
    if (second < 0)
        return std::nullopt;
    const QByteArrayView charset = extValue.first(first);
    const QByteArrayView language = extValue.sliced(first + 1, second);
    const QByteArrayView encoded = extValue.sliced(first + 1 + second + 1);
    for (char c : charset)
        if (!IsAttrChar(c))
            return std::nullopt;
    for (char c : language)
        if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return std::nullopt;

    QByteArray octets;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            // A '%' needs two hex digits after it: in "ab%2", i is 2 and 2 + 2 >= 4, so the value
            // is none.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = HexValue(encoded[i + 1]);
            const int low = HexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%20" gives 2 * 16 + 0 = 32, a space; the index then moves past both digits.
            octets.append(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (IsAttrChar(c)) {
            octets.append(c);
        } else {
            return std::nullopt;
        }
    }
    return DecodeCharset(charset, octets);
}

std::optional<ContentDispositionValue> ParseContentDisposition(QByteArrayView fieldValue)
{
    Scanner scanner(fieldValue);
    scanner.SkipBlanks();
    const auto type = scanner.Token();
    if (!type)
        return std::nullopt;
    const auto parameters = ParseParameters(scanner);
    if (!parameters)
        return std::nullopt;

    ContentDispositionValue result;
    // Unknown parameters are ignored, and a quoted filename* is skipped, so FileNameStar stays
    // none in that case.
    result.DispositionType = QString::fromLatin1(type->toLower());
    for (const Parameter& parameter : *parameters) {
        if (parameter.Name == "filename")
            result.FileName = parameter.Quoted ? DecodeEncodedWord(parameter.Value) : QString::fromLatin1(parameter.Value);
        else if (parameter.Name == "filename*" && !parameter.Quoted)
            result.FileNameStar = DecodeExtValue(parameter.Value);
    }
    return result;
}

}
