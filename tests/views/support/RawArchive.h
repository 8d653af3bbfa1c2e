/*
 * Writes zip archive bytes by hand from RawEntry and RawLayout descriptions, so tests can build
 * archives with faults or forms of their choosing. RawArchive appends each entry's local record
 * (and data descriptor) after layout.Before, collects one central directory record per entry,
 * emits those records in layout.Order, then the end records, preceded by the Zip64 ones when
 * asked. The optional fields of RawEntry replace computed values, so a header can disagree with
 * the data it describes. UnicodePath builds an extra field for RawEntry::Extra.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>
#include <vector>

// One entry of an archive written byte by byte, for the faults and the
// forms that no ordinary writer produces on request.
struct RawEntry {
    // Written as-is for both local and central names; no encoding flag is added unless Flags
    // carries it.
    QByteArray Name;
    QByteArray Data;
    bool Deflate = false;
    quint16 Flags = 0;
    // Defaults to 8 when Deflate is set, else 0, whatever bytes are actually stored.
    std::optional<quint16> Method;
    // Defaults to the CRC of the uncompressed Data.
    std::optional<quint32> Crc;
    // The uncompressed size written; the compressed size always comes from the stored bytes.
    std::optional<quint64> Size;
    // Goes only into the central record; the local record gets only the Zip64 field.
    QByteArray Extra;
    // Sizes and checksum after the data instead of in the local header.
    bool Descriptor = false;
    // The upper half is the Unix mode.
    quint32 Attributes = quint32(0100644) << 16;
    // The directory record points at the local record of that earlier entry,
    // and the entry has none of its own.
    std::optional<std::size_t> SameRecordAs;
};

// Zip64 writes 0xFFFFFFFF into every size and offset field and the real values into extra fields
// and the Zip64 end records.
struct RawLayout {
    bool Zip64 = false;
    // Written to both disk-number fields of the end record.
    quint32 Disk = 0;
    QByteArray Comment;
    // The order of the directory's records, by entry; as given when empty.
    std::vector<std::size_t> Order;
    // Bytes before the first local record, which the offsets count.
    QByteArray Before;
};

// Little-endian, low byte first; bits above `width` bytes are dropped, so Put(out, 0x0102, 2)
// appends 02 01.
inline void Put(QByteArray& out, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

inline QByteArray RawDeflate(const QByteArray& data)
{
    z_stream stream {};
    // Negative window bits give a raw deflate stream with no zlib header or checksum, as zip
    // method 8 stores it.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound sizes the buffer so one Z_FINISH call can finish the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

inline quint32 Crc32(const QByteArray& bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

inline QByteArray RawArchive(const std::vector<RawEntry>& entries, const RawLayout& layout = {})
{
    QByteArray local = layout.Before;
    std::vector<QByteArray> records;
    std::vector<quint64> offsets;
    std::vector<QByteArray> storedData;
    for (const RawEntry& entry : entries) {
        // An entry that shares another's record and bytes shares its data too.
        const RawEntry* same = entry.SameRecordAs ? &entries[*entry.SameRecordAs] : nullptr;
        // Stored bytes are reused only when data and compression match; otherwise they are
        // recomputed and affect only the central record's sizes.
        const QByteArray stored = same && same->Data == entry.Data && same->Deflate == entry.Deflate ? storedData[*entry.SameRecordAs]
            : entry.Deflate                                                                          ? RawDeflate(entry.Data)
                                                                                                     : entry.Data;
        storedData.push_back(stored);
        const quint16 method = entry.Method.value_or(entry.Deflate ? 8 : 0);
        const quint32 crc = entry.Crc.value_or(Crc32(entry.Data));
        const quint64 size = entry.Size.value_or(quint64(entry.Data.size()));
        // SameRecordAs must name an earlier entry, since offsets holds only entries already
        // processed.
        const quint64 offset = entry.SameRecordAs ? offsets[*entry.SameRecordAs] : quint64(local.size());
        offsets.push_back(offset);
        const quint16 flags = entry.Flags | (entry.Descriptor ? 0x0008 : 0);
        const auto head = [&](QByteArray& out, bool central) {
            // For the central record, the high byte 3 marks Unix as the maker system, so the upper
            // half of Attributes is read as a mode.
            Put(out, central ? 0x031E : 45, 2);
            if (central)
                Put(out, 45, 2);
            Put(out, flags, 2);
            Put(out, method, 2);
            Put(out, 0x4A21, 2);
            Put(out, 0x5B8F, 2);
            // With a descriptor, the local header leaves checksum and sizes zero and the
            // descriptor carries them; the central record keeps the real values.
            const bool blank = entry.Descriptor && !central;
            Put(out, blank ? 0 : crc, 4);
            Put(out, blank ? 0 : layout.Zip64 ? 0xFFFFFFFFu : quint32(stored.size()), 4);
            Put(out, blank ? 0 : layout.Zip64 ? 0xFFFFFFFFu : quint32(size), 4);
            Put(out, quint64(entry.Name.size()), 2);
        };
        QByteArray localExtra;
        QByteArray centralExtra = entry.Extra;
        if (layout.Zip64) {
            Put(localExtra, 0x0001, 2);
            Put(localExtra, 16, 2);
            Put(localExtra, size, 8);
            Put(localExtra, quint64(stored.size()), 8);
            Put(centralExtra, 0x0001, 2);
            Put(centralExtra, 24, 2);
            Put(centralExtra, size, 8);
            Put(centralExtra, quint64(stored.size()), 8);
            Put(centralExtra, offset, 8);
        }
        // An entry sharing another's record writes no local header, data or descriptor.
        if (!entry.SameRecordAs) {
            local += QByteArray("PK\x03\x04", 4);
            head(local, false);
            Put(local, quint64(localExtra.size()), 2);
            local += entry.Name + localExtra + stored;
        }
        if (entry.Descriptor && !entry.SameRecordAs) {
            local += QByteArray("PK\x07\x08", 4);
            Put(local, crc, 4);
            Put(local, quint64(stored.size()), layout.Zip64 ? 8 : 4);
            Put(local, size, layout.Zip64 ? 8 : 4);
        }
        QByteArray record("PK\x01\x02", 4);
        head(record, true);
        Put(record, quint64(centralExtra.size()), 2);
        Put(record, 0, 2);
        Put(record, 0, 2);
        Put(record, 0, 2);
        Put(record, entry.Attributes, 4);
        Put(record, layout.Zip64 ? 0xFFFFFFFFu : offset, 4);
        records.push_back(record + entry.Name + centralExtra);
    }
    QByteArray directory;
    for (std::size_t i = 0; i < entries.size(); ++i)
        directory += records[layout.Order.empty() ? i : layout.Order[i]];
    QByteArray end;
    const quint64 count = entries.size();
    if (layout.Zip64) {
        // The Zip64 end record starts right after the directory, which the locator points at.
        const quint64 record = quint64(local.size() + directory.size());
        end += QByteArray("PK\x06\x06", 4);
        // 44 counts the record's bytes after its signature and this size field.
        Put(end, 44, 8);
        Put(end, 45, 2);
        Put(end, 45, 2);
        Put(end, 0, 4);
        Put(end, 0, 4);
        Put(end, count, 8);
        Put(end, count, 8);
        Put(end, quint64(directory.size()), 8);
        Put(end, quint64(local.size()), 8);
        end += QByteArray("PK\x06\x07", 4);
        Put(end, 0, 4);
        Put(end, record, 8);
        Put(end, 1, 4);
    }
    end += QByteArray("PK\x05\x06", 4);
    Put(end, layout.Disk, 2);
    Put(end, layout.Disk, 2);
    Put(end, layout.Zip64 ? 0xFFFF : count, 2);
    Put(end, layout.Zip64 ? 0xFFFF : count, 2);
    Put(end, layout.Zip64 ? 0xFFFFFFFFu : quint64(directory.size()), 4);
    // local includes Before, so the directory offset and every entry offset count those leading
    // bytes.
    Put(end, layout.Zip64 ? 0xFFFFFFFFu : quint64(local.size()), 4);
    Put(end, quint64(layout.Comment.size()), 2);
    return local + directory + end + layout.Comment;
}

// The Unicode path field for an entry whose own name is `name`.
inline QByteArray UnicodePath(const QByteArray& name, const QByteArray& path, quint32 crcOffset = 0)
{
    QByteArray field;
    // The Info-ZIP Unicode path field: a version byte, the CRC of the header name, then the UTF-8
    // path; a nonzero crcOffset makes that CRC mismatch the name.
    Put(field, 0x7075, 2);
    Put(field, quint64(5 + path.size()), 2);
    field.append(char(1));
    Put(field, Crc32(name) + crcOffset, 4);
    return field + path;
}
