#include "steam/TextRules.h"

#include "text/Decoding.h"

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

QString DecodeFileText(const QByteArray& bytes)
{
    return ZEMClient::Text::DecodeByByteOrderMark(bytes);
}

}
