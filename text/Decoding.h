#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringConverter>

namespace ZEMClient::Text {

// Bytes in UTF-8, UTF-16 or Latin-1 decoded by Qt in one call, mended where
// Qt 6.4 goes wrong: unpaired surrogates become U+FFFD, and so does a UTF-16
// byte left over at the end, which Qt drops when it comes alone. The call is
// stateless, so a sequence cut off at the end is malformed too.
QString DecodeInOneCall(QByteArrayView bytes, QStringConverter::Encoding encoding, QStringConverter::Flags flags = {});

// A whole text read at once: UTF-8, unless a mark selects UTF-8, UTF-16 or
// UTF-32. The mark is dropped, a second one is kept as text. Malformed bytes, a
// sequence cut off at the end and unpaired surrogates become U+FFFD.
QString DecodeByByteOrderMark(QByteArrayView bytes);

}
