/*
 * Decodes Base64 text into bytes in two passes. The first pass keeps only significant characters
 * and rejects foreign ones. Length and padding are then checked, and a bit accumulator turns each
 * group of six-bit digits back into bytes. Encode simply defers to QByteArray::toBase64.
 */
#include "service/Base64.h"

#include <QString>

#include <stdexcept>
#include <string>

namespace ZEMClient::Base64 {

namespace {

    // Gives the six-bit value, 0 to 63, or -1 outside the alphabet; '=' also gives -1, so padding
    // is handled apart by its callers.
    int ValueOf(char16_t c)
    {
        if (c >= u'A' && c <= u'Z')
            return c - u'A';
        if (c >= u'a' && c <= u'z')
            return c - u'a' + 26;
        if (c >= u'0' && c <= u'9')
            return c - u'0' + 52;
        if (c == u'+')
            return 62;
        if (c == u'/')
            return 63;
        return -1;
    }

    bool IsSkipped(char16_t c)
    {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
    }

}

QByteArray Decode(QStringView text)
{
    // Collect the significant characters first, so that padding can be judged
    // by its place among them rather than in the raw text.
    QString digits;
    digits.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (IsSkipped(c))
            continue;
        // The offset in the message counts raw characters of the input, skipped blanks included.
        if (c != u'=' && ValueOf(c) < 0)
            throw std::invalid_argument("character U+" + QString::number(c, 16).toUpper().rightJustified(4, u'0').toStdString()
                + " at offset " + std::to_string(i) + " is not in the Base64 alphabet");
        digits.append(QChar(c));
    }
    if (digits.size() % 4 != 0)
        throw std::invalid_argument("Base64 text has " + std::to_string(digits.size()) + " significant characters, not a multiple of four");

    qsizetype padding = 0;
    while (padding < digits.size() && digits[digits.size() - 1 - padding] == u'=')
        ++padding;
    const qsizetype firstPadding = digits.indexOf(u'=');
    // Padding must be exactly the trailing run: "AB=C" has no trailing '=', yet its first '=' sits
    // at 2, before 4 - 0, so it throws.
    if (padding > 2 || (firstPadding >= 0 && firstPadding < digits.size() - padding))
        throw std::invalid_argument("Base64 padding stands before the last two places");

    QByteArray out;
    out.reserve(digits.size() / 4 * 3);
    quint32 accumulator = 0;
    int bits = 0;
    // Digits shift in six bits at a time and a byte leaves once eight are held. For "TWE=", the
    // values 19, 22 and 4 give 'M' after W and 'a' after E, and two leftover bits are dropped.
    for (qsizetype i = 0; i < digits.size() - padding; ++i) {
        accumulator = (accumulator << 6) | static_cast<quint32>(ValueOf(digits[i].unicode()));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

QByteArray Encode(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64();
}

}
