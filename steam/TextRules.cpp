#include "steam/TextRules.h"

#include "text/Surrogates.h"
#include "text/Utf32Decoder.h"

#include <QList>
#include <QStringDecoder>

namespace SteamVDFParser {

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

}

QString DecodeFileText(const QByteArray& bytes)
{
    const auto [encoding, markLength] = DetectEncoding(bytes);
    using Order = ZEMClient::Text::Utf32Decoder::ByteOrder;
    if (encoding == QStringConverter::Utf32LE)
        return ZEMClient::Text::Utf32Decoder::DecodeAll(QByteArrayView(bytes).sliced(markLength), Order::LittleEndian);
    if (encoding == QStringConverter::Utf32BE)
        return ZEMClient::Text::Utf32Decoder::DecodeAll(QByteArrayView(bytes).sliced(markLength), Order::BigEndian);
    // The mark has been taken off; a second one belongs to the text.
    // The whole file is one call, so a sequence cut off at its end is invalid too.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // Qt lets surrogates from UTF-16 and UTF-32 through unpaired.
    return ZEMClient::Text::ReplaceUnpairedSurrogates(decoder.decode(QByteArrayView(bytes).sliced(markLength)));
}

}
