/*
 * Turns a reply body into text as its Content-Type says. Decode takes the charset parameter from
 * Charset and maps its name to a QStringConverter encoding. UTF-32 goes to a separate decoder with
 * its own byte-order handling, and other encodings go through Text::DecodeInOneCall. US-ASCII is
 * decoded apart so that bytes above 0x7F become U+FFFD instead of Latin-1 characters. Without a
 * charset the byte-order mark decides through Text::DecodeByByteOrderMark, and an unrecognised
 * charset name yields none.
 */
#include "service/BodyText.h"

#include "text/Decoding.h"
#include "text/Utf32Decoder.h"

#include <QList>

namespace ZEMClient::BodyText {

namespace {

    using Order = Text::Utf32Decoder::ByteOrder;

    // Names are matched trimmed and lower-cased; an unknown name gives none, which Decode passes
    // on as no text at all.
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

    // Without a byte order of its own the mark decides, else little-endian.
    QString DecodeUtf32(QByteArrayView body, std::optional<Order> order)
    {
        const QByteArrayView littleMark("\xFF\xFE\x00\x00", 4);
        const QByteArrayView bigMark("\x00\x00\xFE\xFF", 4);
        if (!order)
            order = body.startsWith(bigMark) ? Order::BigEndian : Order::LittleEndian;
        if (body.startsWith(*order == Order::BigEndian ? bigMark : littleMark))
            body = body.sliced(4);
        return Text::Utf32Decoder::DecodeAll(body, *order);
    }

    QString DecodeAs(QStringConverter::Encoding encoding, QByteArrayView body)
    {
        if (encoding == QStringConverter::Utf32)
            return DecodeUtf32(body, std::nullopt);
        if (encoding == QStringConverter::Utf32LE)
            return DecodeUtf32(body, Order::LittleEndian);
        if (encoding == QStringConverter::Utf32BE)
            return DecodeUtf32(body, Order::BigEndian);
        return Text::DecodeInOneCall(body, encoding);
    }

    QString DecodeUsAscii(QByteArrayView body)
    {
        QString text;
        text.reserve(body.size());
        // Bytes map one-to-one, below 0x80 to the same code point and anything else to U+FFFD, so
        // the text length equals the body size.
        for (char c : body)
            text.append(static_cast<unsigned char>(c) < 0x80 ? QChar(char16_t(c)) : QChar(QChar::ReplacementCharacter));
        return text;
    }

}

QString MediaType(QByteArrayView contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    // A value without ';' is taken whole; "text/html ; charset=x" gives "text/html".
    const QByteArrayView type = semicolon < 0 ? contentType : contentType.first(semicolon);
    return QString::fromLatin1(type.trimmed());
}

std::optional<QByteArray> Charset(QByteArrayView contentType)
{
    const QList<QByteArray> parts = contentType.toByteArray().split(';');
    // Part 0 is the media type, so the search starts at 1. The first charset parameter wins, and a
    // value of just two quotes becomes empty.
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
    return Text::DecodeByByteOrderMark(body);
}

}
