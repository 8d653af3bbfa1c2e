/*
 * Whole-buffer decoding. DecodeByByteOrderMark picks the encoding from the mark, hands UTF-32 to
 * Utf32Decoder and passes everything else to DecodeInOneCall. DecodeInOneCall runs one stateless
 * QStringDecoder pass, then repairs surrogates and a trailing odd UTF-16 byte.
 */
#include "text/Decoding.h"

#include "text/ByteOrderMark.h"
#include "text/Surrogates.h"
#include "text/Utf32Decoder.h"

#include <QStringDecoder>

namespace ZEMClient::Text {

QString DecodeInOneCall(QByteArrayView bytes, QStringConverter::Encoding encoding, QStringConverter::Flags flags)
{
    const bool utf16
        = encoding == QStringConverter::Utf16 || encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE;
    // For example, with 5 bytes of UTF-16 the first 4 are decoded and the fifth becomes one U+FFFD
    // appended at the end.
    const bool oddByteLeft = utf16 && bytes.size() % 2 != 0;
    QStringDecoder decoder(encoding, flags | QStringConverter::Flag::Stateless);
    QString text = ReplaceUnpairedSurrogates(decoder.decode(oddByteLeft ? bytes.chopped(1) : bytes));
    if (oddByteLeft)
        text.append(QChar(QChar::ReplacementCharacter));
    return text;
}

QString DecodeByByteOrderMark(QByteArrayView bytes)
{
    const ByteOrderMark mark = ByteOrderMarkOf(bytes);
    // Length is 0 when no mark was found, so the slice then keeps every byte.
    bytes = bytes.sliced(mark.Length);
    if (mark.Encoding == QStringConverter::Utf32LE)
        return Utf32Decoder::DecodeAll(bytes, Utf32Decoder::ByteOrder::LittleEndian);
    if (mark.Encoding == QStringConverter::Utf32BE)
        return Utf32Decoder::DecodeAll(bytes, Utf32Decoder::ByteOrder::BigEndian);
    // The mark has been taken off, so the decoder must not look for one.
    return DecodeInOneCall(bytes, mark.Encoding, QStringConverter::Flag::ConvertInitialBom);
}

}
