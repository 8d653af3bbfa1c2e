#include "service/BodyText.h"

#include <QList>
#include <QStringDecoder>

namespace ZEMClient::BodyText {

namespace {

    std::optional<QStringConverter::Encoding> EncodingForCharset(QByteArray name)
    {
        name = name.trimmed().toLower();
        if (name == "utf-8" || name == "utf8")
            return QStringConverter::Utf8;
        if (name == "utf-16")
            return QStringConverter::Utf16;
        if (name == "utf-16le")
            return QStringConverter::Utf16LE;
        if (name == "utf-16be")
            return QStringConverter::Utf16BE;
        if (name == "utf-32")
            return QStringConverter::Utf32;
        if (name == "utf-32le")
            return QStringConverter::Utf32LE;
        if (name == "utf-32be")
            return QStringConverter::Utf32BE;
        if (name == "us-ascii" || name == "ascii" || name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1")
            return QStringConverter::Latin1;
        return std::nullopt;
    }

    QString DecodeAs(QStringConverter::Encoding encoding, QByteArrayView body)
    {
        // The body is decoded in one call, so a sequence cut off at its end is
        // malformed too. Qt lets surrogates from UTF-16 and UTF-32 through
        // unpaired; they are no characters either.
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return ReplaceUnpairedSurrogates(decoder.decode(body));
    }

    QString DecodeUsAscii(QByteArrayView body)
    {
        QString text;
        text.reserve(body.size());
        for (char c : body)
            text.append(static_cast<unsigned char>(c) < 0x80 ? QChar(char16_t(c)) : QChar(QChar::ReplacementCharacter));
        return text;
    }

}

QString ReplaceUnpairedSurrogates(QString text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString MediaType(QByteArrayView contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = semicolon < 0 ? contentType : contentType.first(semicolon);
    return QString::fromLatin1(type.trimmed());
}

std::optional<QByteArray> Charset(QByteArrayView contentType)
{
    const QList<QByteArray> parts = contentType.toByteArray().split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype equals = part.indexOf('=');
        if (equals < 0 || part.first(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

std::optional<QString> Decode(QByteArrayView body, QByteArrayView contentType)
{
    if (const auto charset = Charset(contentType)) {
        const QByteArray name = charset->trimmed().toLower();
        if (name == "us-ascii" || name == "ascii")
            return DecodeUsAscii(body);
        const auto encoding = EncodingForCharset(*charset);
        if (!encoding)
            return std::nullopt;
        // The decoder drops a byte-order mark of its own encoding.
        return DecodeAs(*encoding, body);
    }
    if (const auto bom = QStringConverter::encodingForData(body))
        return DecodeAs(*bom, body);
    return DecodeAs(QStringConverter::Utf8, body);
}

}
