#pragma once

#include <QByteArray>
#include <QStringView>

namespace ZEMClient::Base64 {

// Standard-alphabet Base64 with its "=" padding, as the key text is written:
// blanks, tabs and line breaks anywhere are skipped; any other stray
// character, padding before the last two places or a length that is not a
// multiple of four throws std::invalid_argument naming the fault.
QByteArray Decode(QStringView text);

// Standard alphabet, padded, no line breaks.
QByteArray Encode(QByteArrayView bytes);

}
