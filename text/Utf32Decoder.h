#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>

namespace ZEMClient::Text {

// Qt 6.4 turns a UTF-32 unit above U+10FFFF into an unrelated character and a
// lone surrogate, so UTF-32 is decoded here. The bytes may come in chunks: a
// unit cut across two chunks decodes whole. A unit above U+10FFFF, a surrogate
// code point and a unit cut off at the end each become one U+FFFD. A
// byte-order mark is not looked for; U+FEFF is text like any other character.
class Utf32Decoder final {
public:
    enum class ByteOrder { LittleEndian, BigEndian };

    explicit Utf32Decoder(ByteOrder order) noexcept;

    QString Decode(QByteArrayView bytes);

    // U+FFFD for a unit cut off at the end, else nothing.
    QString Finish();

    // All the bytes at once.
    static QString DecodeAll(QByteArrayView bytes, ByteOrder order);

private:
    void Append(QString& text, const unsigned char* unit) const;

    ByteOrder m_order;
    std::array<unsigned char, 4> m_partial {};
    qsizetype m_partialSize = 0;
};

}
