#pragma once

#include <QByteArrayView>
#include <QStringConverter>

namespace ZEMClient::Text {

struct ByteOrderMark {
    QStringConverter::Encoding Encoding = QStringConverter::Utf8;
    // 0 when no mark opens the bytes.
    qsizetype Length = 0;
};

// The UTF-8, UTF-16 or UTF-32 mark (either byte order) that opens the bytes;
// UTF-8 without a mark when none does.
ByteOrderMark ByteOrderMarkOf(QByteArrayView bytes) noexcept;

// Whether these first bytes may still grow into a mark, so that a reader fed
// in chunks waits for more before it decides.
bool MayBecomeByteOrderMark(QByteArrayView head) noexcept;

}
