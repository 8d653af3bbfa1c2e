#include "steam/TextRules.h"

#include <QList>
#include <QStringDecoder>

namespace SteamVDFParser {

bool IsWhiteSpace(QChar c) noexcept
{
    const char16_t u = c.unicode();
    if (u <= 0x00FF)
        return (u >= 0x0009 && u <= 0x000D) || u == 0x0020 || u == 0x0085 || u == 0x00A0;
    return u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool IsBlank(const std::optional<QString>& text) noexcept
{
    if (!text)
        return true;
    for (const QChar c : *text) {
        if (!IsWhiteSpace(c))
            return false;
    }
    return true;
}

QString TrimWhiteSpace(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString OrdinalUpper(QStringView text)
{
    QString upper;
    upper.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A pair is mapped as its code point; a lone surrogate is kept as it
        // is, so that two keys that differ only there stay two keys.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t mapped = QChar::toUpper(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            upper += QChar(QChar::highSurrogate(mapped));
            upper += QChar(QChar::lowSurrogate(mapped));
            ++i;
        } else {
            upper += QChar(QChar::toUpper(unit));
        }
    }
    return upper;
}

bool EqualsIgnoreCase(QStringView a, QStringView b)
{
    return OrdinalUpper(a) == OrdinalUpper(b);
}

namespace {

    struct Encoding {
        QStringConverter::Encoding encoding;
        qsizetype markLength;
    };

    // UTF-32 LE begins like UTF-16 LE, so it is tested first.
    Encoding DetectEncoding(const QByteArray& bytes)
    {
        if (bytes.startsWith(QByteArrayView("\xFF\xFE\x00\x00", 4)))
            return { QStringConverter::Utf32LE, 4 };
        if (bytes.startsWith(QByteArrayView("\x00\x00\xFE\xFF", 4)))
            return { QStringConverter::Utf32BE, 4 };
        if (bytes.startsWith(QByteArrayView("\xEF\xBB\xBF", 3)))
            return { QStringConverter::Utf8, 3 };
        if (bytes.startsWith(QByteArrayView("\xFF\xFE", 2)))
            return { QStringConverter::Utf16LE, 2 };
        if (bytes.startsWith(QByteArrayView("\xFE\xFF", 2)))
            return { QStringConverter::Utf16BE, 2 };
        return { QStringConverter::Utf8, 0 };
    }

    // Qt 6.4 turns a UTF-32 unit above U+10FFFF into an unrelated character
    // and a lone surrogate, so UTF-32 is decoded here: such a unit, a
    // surrogate code point and a unit cut off at the end each become U+FFFD.
    QString DecodeUtf32(QByteArrayView bytes, bool bigEndian)
    {
        QString text;
        text.reserve(bytes.size() / 4 + 1);
        qsizetype at = 0;
        for (; at + 4 <= bytes.size(); at += 4) {
            char32_t code = 0;
            for (int i = 0; i < 4; ++i)
                code = (code << 8) | static_cast<unsigned char>(bytes[at + (bigEndian ? i : 3 - i)]);
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                text.append(QChar(QChar::ReplacementCharacter));
            else if (QChar::requiresSurrogates(code))
                text.append(QChar(QChar::highSurrogate(code))).append(QChar(QChar::lowSurrogate(code)));
            else
                text.append(QChar(static_cast<char16_t>(code)));
        }
        if (at < bytes.size())
            text.append(QChar(QChar::ReplacementCharacter));
        return text;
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

}

QString DecodeFileText(const QByteArray& bytes)
{
    const auto [encoding, markLength] = DetectEncoding(bytes);
    if (encoding == QStringConverter::Utf32LE || encoding == QStringConverter::Utf32BE)
        return DecodeUtf32(QByteArrayView(bytes).sliced(markLength), encoding == QStringConverter::Utf32BE);
    // The mark has been taken off; a second one belongs to the text.
    // The whole file is one call, so a sequence cut off at its end is invalid too.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // Qt lets surrogates from UTF-16 and UTF-32 through unpaired.
    return ReplaceUnpairedSurrogates(decoder.decode(QByteArrayView(bytes).sliced(markLength)));
}

}
