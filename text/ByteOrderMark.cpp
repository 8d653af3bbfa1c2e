/*
 * Matches byte-order marks against one ordered table. ByteOrderMarkOf returns the first entry that
 * opens the bytes, together with its length. MayBecomeByteOrderMark says whether a short head is a
 * proper prefix of any entry.
 */
#include "text/ByteOrderMark.h"

#include <array>

namespace ZEMClient::Text {

namespace {

    struct KnownMark {
        QByteArrayView Bytes;
        QStringConverter::Encoding Encoding;
    };

    // UTF-32 LE begins like UTF-16 LE, so it comes first.
    const std::array<KnownMark, 5> KnownMarks { {
        { QByteArrayView("\xFF\xFE\x00\x00", 4), QStringConverter::Utf32LE },
        { QByteArrayView("\x00\x00\xFE\xFF", 4), QStringConverter::Utf32BE },
        { QByteArrayView("\xEF\xBB\xBF", 3), QStringConverter::Utf8 },
        { QByteArrayView("\xFF\xFE", 2), QStringConverter::Utf16LE },
        { QByteArrayView("\xFE\xFF", 2), QStringConverter::Utf16BE },
    } };

}

ByteOrderMark ByteOrderMarkOf(QByteArrayView bytes) noexcept
{
    // The first match wins, so the table order decides between marks that share a prefix.
    for (const KnownMark& mark : KnownMarks) {
        if (bytes.startsWith(mark.Bytes))
            return { mark.Encoding, mark.Bytes.size() };
    }
    return {};
}

bool MayBecomeByteOrderMark(QByteArrayView head) noexcept
{
    for (const KnownMark& mark : KnownMarks) {
        // An empty head is a prefix of every mark and yields true. A head as long as a mark never
        // matches here, so a complete mark is left to ByteOrderMarkOf.
        if (head.size() < mark.Bytes.size() && mark.Bytes.startsWith(head))
            return true;
    }
    return false;
}

}
