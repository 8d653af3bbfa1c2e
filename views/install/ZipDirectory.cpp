#include "views/install/ZipDirectory.h"

#include "platform/CodePage.h"
#include "text/Utf8.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace ZEMClient::Views {

namespace {

    constexpr std::size_t CentralRecord = 46;
    constexpr std::size_t EndRecord = 22;
    constexpr std::size_t Zip64Locator = 20;
    constexpr std::size_t Zip64End = 56;
    // The end record may be followed by a comment of up to 65,535 bytes,
    // and the ZIP64 locator stands right before it.
    constexpr std::size_t TailSearch = 65535 + EndRecord + Zip64Locator;
    constexpr std::uint32_t Unset32 = 0xFFFFFFFFu;
    constexpr std::uint16_t Unset16 = 0xFFFFu;
    constexpr std::uint64_t LargestOffset = std::uint64_t(std::numeric_limits<std::int64_t>::max());

    constexpr std::uint16_t Utf8Flag = 0x0800;
    constexpr std::uint16_t Zip64Field = 0x0001;
    constexpr std::uint16_t UnicodePathField = 0x7075;

    std::uint16_t U16(const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return std::uint16_t(b[0] | (b[1] << 8));
    }
    std::uint32_t U32(const char* p)
    {
        return std::uint32_t(U16(p)) | (std::uint32_t(U16(p + 2)) << 16);
    }
    std::uint64_t U64(const char* p)
    {
        return std::uint64_t(U32(p)) | (std::uint64_t(U32(p + 4)) << 32);
    }

    enum class Encoding { Ascii, Utf8, Cp437 };

    // Plain text, bytes that read as UTF-8, or else code page 437, the
    // encoding of names that say nothing.
    Encoding Guess(const char* text, std::size_t length)
    {
        const auto* s = reinterpret_cast<const unsigned char*>(text);
        Encoding found = Encoding::Ascii;
        for (std::size_t i = 0; i < length; ++i) {
            if ((s[i] > 31 && s[i] < 128) || s[i] == '\r' || s[i] == '\n' || s[i] == '\t')
                continue;
            found = Encoding::Utf8;
            std::size_t following = 0;
            if ((s[i] & 0xE0) == 0xC0)
                following = 1;
            else if ((s[i] & 0xF0) == 0xE0)
                following = 2;
            else if ((s[i] & 0xF8) == 0xF0)
                following = 3;
            else
                return Encoding::Cp437;
            if (i + following >= length)
                return Encoding::Cp437;
            for (std::size_t j = 1; j <= following; ++j)
                if ((s[i + j] & 0xC0) != 0x80)
                    return Encoding::Cp437;
            i += following;
        }
        return found;
    }

    // Whether a name that does not say how it is written reads as UTF-8: no
    // overlong form (GBK's "\xC1\xAA" would pass for one), no surrogate,
    // nothing above U+10FFFF, and no control byte, which no UTF-8 writer
    // puts in a name while DOS names show them as glyphs.
    bool IsUtf8Text(const char* text, std::size_t length)
    {
        const std::string_view bytes(text, length);
        for (std::size_t i = 0; i < length;) {
            const unsigned char lead = static_cast<unsigned char>(bytes[i]);
            if (lead < 32 && lead != '\r' && lead != '\n' && lead != '\t')
                return false;
            const std::size_t read = Text::ReadUtf8Sequence(bytes.substr(i)).Length;
            if (read == 0)
                return false;
            i += read;
        }
        return true;
    }

    QString DecodeName(const char* raw, std::size_t length, ZipDirectory::Names names)
    {
        // Plain text reads alike in every code page a system may have.
        if (names == ZipDirectory::Names::Utf8 || Guess(raw, length) == Encoding::Ascii)
            return QString::fromUtf8(raw, qsizetype(length));
        return QString::fromStdString(Platform::OemText(std::string_view(raw, length)));
    }

    // Extra fields are an identifier and a length before their data; up to
    // three zero bytes of padding may follow the last one.
    bool ExtraFieldsValid(const char* data, std::size_t length)
    {
        std::size_t at = 0;
        while (length - at >= 4) {
            const std::size_t size = U16(data + at + 2);
            if (length - at - 4 < size)
                return false;
            at += 4 + size;
        }
        return std::all_of(data + at, data + length, [](char c) { return c == '\0'; });
    }

    struct Field {
        const char* Data;
        std::size_t Length;
    };

    std::optional<Field> FindField(const char* data, std::size_t length, std::uint16_t id)
    {
        for (std::size_t at = 0; length - at >= 4;) {
            const std::size_t size = U16(data + at + 2);
            if (length - at - 4 < size)
                break;
            if (U16(data + at) == id)
                return Field { data + at + 4, size };
            at += 4 + size;
        }
        return std::nullopt;
    }

    // The 64-bit sizes and offset of an entry whose record holds the
    // 32-bit marks for them; extra values must repeat those.
    void ApplyZip64(const char* extra, std::size_t extraLength, std::uint16_t disk, ZipEntry& entry)
    {
        const std::optional<Field> field = FindField(extra, extraLength, Zip64Field);
        if (!field)
            throw ZipReadError(ZipFault::Damaged);
        std::size_t at = 0;
        bool complete = true;
        const auto take = [&](std::size_t width) -> std::uint64_t {
            if (field->Length - std::min(at, field->Length) < width) {
                complete = false;
                at += width;
                return 0;
            }
            const std::uint64_t value = width == 8 ? U64(field->Data + at) : U32(field->Data + at);
            at += width;
            return value;
        };
        if (entry.Size == Unset32)
            entry.Size = take(8);
        if (entry.CompressedSize == Unset32)
            entry.CompressedSize = take(8);
        std::uint64_t diskNumber = disk;
        if (entry.Offset == Unset32)
            entry.Offset = take(8);
        if (disk == Unset16)
            diskNumber = take(4);
        if (complete && at == field->Length)
            return;
        // A writer may fill the whole field although fewer values were
        // marked; that is fine while they agree.
        bool agree = field->Length == 24 || field->Length == 28;
        if (agree && field->Length == 28 && U32(field->Data + 24) != diskNumber)
            agree = false;
        if (agree)
            agree = U64(field->Data) == entry.Size && U64(field->Data + 8) == entry.CompressedSize && U64(field->Data + 16) == entry.Offset;
        if (!agree)
            throw ZipReadError(ZipFault::Damaged);
    }

    // The Unicode path field that names the entry, when it was written for
    // this very name.
    std::optional<Field> UnicodePath(const char* name, std::size_t nameLength, const char* extra, std::size_t extraLength)
    {
        const std::optional<Field> unicode = FindField(extra, extraLength, UnicodePathField);
        if (unicode && unicode->Length > 5 && unicode->Data[0] == 1
            && U32(unicode->Data + 1) == std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(name), uInt(nameLength)))
            && Guess(unicode->Data + 5, unicode->Length - 5) != Encoding::Cp437)
            return Field { unicode->Data + 5, unicode->Length - 5 };
        return std::nullopt;
    }

    struct Record {
        std::uint64_t Length = 0;
        // Whether the name, when it is read from its own bytes without the
        // UTF-8 flag, reads as UTF-8.
        bool Utf8Name = true;
    };

    // Reads one central-directory record of at most `left` bytes; fills the
    // entry when one is given, with names that carry no flag read as
    // `names` says, else only checks.
    Record ReadRecord(ArchiveReader& reader, std::uint64_t left, std::vector<char>& scratch, ZipEntry* entry, ZipDirectory::Names names)
    {
        char fixed[CentralRecord];
        if (left < CentralRecord)
            throw ZipReadError(ZipFault::NotZip);
        reader.Read(fixed, CentralRecord);
        if (std::memcmp(fixed, "PK\x01\x02", 4) != 0)
            throw ZipReadError(ZipFault::NotZip);
        ZipEntry local;
        ZipEntry& e = entry ? *entry : local;
        e.MadeBy = U16(fixed + 4);
        e.Flags = U16(fixed + 8);
        e.Method = U16(fixed + 10);
        e.Crc = U32(fixed + 16);
        e.CompressedSize = U32(fixed + 20);
        e.Size = U32(fixed + 24);
        const std::size_t nameLength = U16(fixed + 28);
        const std::size_t extraLength = U16(fixed + 30);
        const std::size_t commentLength = U16(fixed + 32);
        const std::uint16_t disk = U16(fixed + 34);
        e.ExternalAttributes = U32(fixed + 38);
        e.Offset = U32(fixed + 42);

        const std::size_t variable = nameLength + extraLength + commentLength;
        if (left - CentralRecord < variable)
            throw ZipReadError(ZipFault::Damaged);
        scratch.resize(std::max(scratch.size(), variable));
        reader.Read(scratch.data(), variable);
        const char* name = scratch.data();
        // Other readers end a name at a NUL byte, so they would name the entry
        // otherwise than its record does, and no file name holds one.
        if (std::find(name, name + nameLength, '\0') != name + nameLength)
            throw ZipReadError(ZipFault::Damaged);
        const char* extra = name + nameLength;
        const char* comment = extra + extraLength;

        const bool utf8 = (e.Flags & Utf8Flag) != 0;
        if (utf8 && (Guess(name, nameLength) == Encoding::Cp437 || Guess(comment, commentLength) == Encoding::Cp437))
            throw ZipReadError(ZipFault::Damaged);
        if (!ExtraFieldsValid(extra, extraLength))
            throw ZipReadError(ZipFault::Damaged);

        if (e.Size == Unset32 || e.CompressedSize == Unset32 || e.Offset == Unset32)
            ApplyZip64(extra, extraLength, disk, e);
        if (e.Offset > LargestOffset)
            throw ZipReadError(ZipFault::Damaged);

        Record record { CentralRecord + variable, true };
        const std::optional<Field> unicode = UnicodePath(name, nameLength, extra, extraLength);
        if (!utf8 && !unicode)
            record.Utf8Name = IsUtf8Text(name, nameLength);
        if (entry) {
            if (unicode)
                e.Name = QString::fromUtf8(unicode->Data, qsizetype(unicode->Length));
            else
                e.Name = DecodeName(name, nameLength, utf8 ? ZipDirectory::Names::Utf8 : names);
        }
        return record;
    }

    // Where the central directory lies and how many records it has, by the
    // end record at `at` in the tail of the file and the ZIP64 record that
    // a locator right before it points to.
    struct Directory {
        std::uint64_t Offset = 0;
        std::uint64_t Size = 0;
        std::uint64_t Count = 0;
        bool Zip64 = false;
    };

    Directory ReadEndRecord(const ArchiveFile& file, const std::vector<char>& tail, std::uint64_t tailOffset, std::size_t at)
    {
        const std::uint64_t endOffset = tailOffset + at;
        const char* end = tail.data() + at;
        Directory directory;
        directory.Zip64 = at >= Zip64Locator && std::memcmp(end - Zip64Locator, "PK\x06\x07", 4) == 0;
        if (directory.Zip64) {
            const char* locator = end - Zip64Locator;
            std::uint32_t disks = U16(locator + 4);
            std::uint32_t recordDisk = U16(locator + 6);
            const std::uint64_t recordOffset = U64(locator + 8);
            if (recordOffset > LargestOffset || recordOffset + Zip64End > endOffset - Zip64Locator)
                throw ZipReadError(ZipFault::Damaged);
            char record[Zip64End];
            if (file.ReadAt(record, Zip64End, recordOffset) != Zip64End || std::memcmp(record, "PK\x06\x06", 4) != 0)
                throw ZipReadError(ZipFault::Damaged);
            if (disks == Unset16)
                disks = U32(record + 16);
            if (recordDisk == Unset16)
                recordDisk = U32(record + 20);
            if (disks != 0 || recordDisk != 0 || U64(record + 24) != U64(record + 32))
                throw ZipReadError(ZipFault::MultiDisk);
            directory.Count = U64(record + 32);
            directory.Size = U64(record + 40);
            directory.Offset = U64(record + 48);
            if (directory.Offset > LargestOffset || directory.Offset + directory.Size < directory.Offset)
                throw ZipReadError(ZipFault::Damaged);
            if (directory.Offset + directory.Size != recordOffset || directory.Count > directory.Size / CentralRecord)
                throw ZipReadError(ZipFault::Damaged);
        } else {
            if (U32(end + 4) != 0)
                throw ZipReadError(ZipFault::MultiDisk);
            if (U16(end + 8) != U16(end + 10))
                throw ZipReadError(ZipFault::NotZip);
            directory.Count = U16(end + 10);
            directory.Size = U32(end + 12);
            directory.Offset = U32(end + 16);
        }
        // The directory ends where its end record begins: bytes between them
        // would be a second archive's to other readers.
        if (!directory.Zip64 && directory.Offset + directory.Size != endOffset)
            throw ZipReadError(ZipFault::Damaged);
        if (U16(end + 20) > tail.size() - at - EndRecord)
            throw ZipReadError(ZipFault::Damaged);
        return directory;
    }

    // Reads and checks every record: they fill the directory exactly, and
    // there are as many as it says. Writers that avoid ZIP64 keep only the
    // low 16 bits of the count. Gives how the names that carry no flag read:
    // as UTF-8 when every one of them does, else all in the code page.
    ZipDirectory::Names CheckRecords(const ArchiveFile& file, const Directory& directory)
    {
        ArchiveReader reader(file, directory.Offset);
        std::vector<char> scratch;
        std::uint64_t count = directory.Count;
        std::uint64_t left = directory.Size;
        std::uint64_t read = 0;
        bool utf8 = true;
        while (left > 0) {
            bool grown = false;
            if (read == count) {
                if (directory.Zip64 || left < CentralRecord)
                    break;
                count += 0x10000;
                grown = true;
            }
            try {
                const Record record = ReadRecord(reader, left, scratch, nullptr, ZipDirectory::Names::Utf8);
                left -= record.Length;
                utf8 = utf8 && record.Utf8Name;
            } catch (const ZipReadError& error) {
                if (grown && error.Fault() == ZipFault::NotZip)
                    throw ZipReadError(ZipFault::Damaged);
                throw;
            }
            ++read;
        }
        if (read != count || left > 0)
            throw ZipReadError(ZipFault::Damaged);
        return utf8 ? ZipDirectory::Names::Utf8 : ZipDirectory::Names::CodePage;
    }

}

bool ZipEntry::IsEncrypted() const
{
    // Bit 0 marks encryption; method 99 is AES, whose entries carry their
    // real method in an extra field.
    return (Flags & 0x0001) != 0 || Method == 99;
}

ZipDirectory::ZipDirectory(const ArchiveFile& file)
    : m_file(file)
{
    const std::uint64_t length = file.Size();
    if (length < EndRecord)
        throw ZipReadError(ZipFault::NotZip);
    const std::size_t tailLength = std::size_t(std::min<std::uint64_t>(length, TailSearch));
    const std::uint64_t tailOffset = length - tailLength;
    std::vector<char> tail(tailLength);
    if (file.ReadAt(tail.data(), tailLength, tailOffset) != tailLength)
        throw ZipReadError(ZipFault::Damaged);

    // The last end record in the tail is the archive's, as other readers
    // take it; one that cannot be read makes the archive unreadable, with no
    // second guess at an earlier one. Should an earlier record's comment
    // hold it, readers differ on which is meant: the archive is refused.
    const std::size_t first = tailLength >= TailSearch ? Zip64Locator : 0;
    const auto isEnd = [&](std::size_t at) { return std::memcmp(tail.data() + at, "PK\x05\x06", 4) == 0; };
    std::size_t last = tailLength - EndRecord;
    while (last > first && !isEnd(last))
        --last;
    if (!isEnd(last))
        throw ZipReadError(ZipFault::NotZip);
    for (std::size_t at = first; at < last; ++at)
        if (isEnd(at) && at + EndRecord + U16(tail.data() + at + 20) >= last + EndRecord)
            throw ZipReadError(ZipFault::Damaged);
    const Directory directory = ReadEndRecord(file, tail, tailOffset, last);
    m_names = CheckRecords(file, directory);
    m_offset = directory.Offset;
    m_size = directory.Size;
}

ZipDirectory::Walk::Walk(const ZipDirectory& directory)
    : m_reader(directory.m_file, directory.m_offset)
    , m_left(directory.m_size)
    , m_names(directory.m_names)
{
}

bool ZipDirectory::Walk::Next(ZipEntry& entry)
{
    if (m_left == 0)
        return false;
    m_left -= ReadRecord(m_reader, m_left, m_scratch, &entry, m_names).Length;
    return true;
}

ZipEntryReader::ZipEntryReader()
{
    if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
        throw ZipReadError(ZipFault::Memory);
}

ZipEntryReader::~ZipEntryReader()
{
    inflateEnd(&m_stream);
}

std::optional<ZipEntryReader::Span> ZipEntryReader::Header(ArchiveReader& reader, const ZipEntry& entry)
{
    char header[LocalRecord];
    reader.Seek(entry.Offset);
    if (reader.ReadSome(header, LocalRecord) != LocalRecord)
        return std::nullopt;
    return Span { entry.Offset, entry.Offset + LocalRecord + U16(header + 26) + U16(header + 28) };
}

ZipEntryReader::Span ZipEntryReader::Open(ArchiveReader& reader, const ZipEntry& entry)
{
    m_deflated = entry.Method == Deflated;
    m_ended = false;
    m_left = entry.CompressedSize;
    // An entry without data has nothing to find.
    if (m_left == 0) {
        m_deflated = false;
        return { entry.Offset, entry.Offset };
    }
    const std::optional<Span> header = Header(reader, entry);
    if (!header)
        throw ZipReadError(ZipFault::Damaged);
    if (entry.CompressedSize > LargestOffset - header->End)
        throw ZipReadError(ZipFault::Damaged);
    reader.Seek(header->End);
    if (m_deflated && inflateReset(&m_stream) != Z_OK)
        throw ZipReadError(ZipFault::Memory);
    m_stream.avail_in = 0;
    return { entry.Offset, header->End + entry.CompressedSize };
}

std::size_t ZipEntryReader::Read(ArchiveReader& reader, char* out, std::size_t length)
{
    if (!m_deflated) {
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(length, m_left));
        if (wanted == 0)
            return 0;
        const std::size_t got = reader.ReadSome(out, wanted);
        if (got == 0)
            throw ZipReadError(ZipFault::Damaged);
        m_left -= got;
        return got;
    }
    if (m_ended || length == 0)
        return 0;
    m_stream.next_out = reinterpret_cast<Bytef*>(out);
    m_stream.avail_out = uInt(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
    const uInt room = m_stream.avail_out;
    while (m_stream.avail_out == room) {
        if (m_stream.avail_in == 0 && m_left > 0) {
            const std::size_t got = reader.ReadSome(m_input.get(), std::size_t(std::min<std::uint64_t>(InputSize, m_left)));
            if (got == 0)
                throw ZipReadError(ZipFault::Damaged);
            m_left -= got;
            m_stream.next_in = reinterpret_cast<Bytef*>(m_input.get());
            m_stream.avail_in = uInt(got);
        }
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            m_ended = true;
            break;
        }
        if (result == Z_MEM_ERROR)
            throw ZipReadError(ZipFault::Memory);
        if (result != Z_OK && result != Z_BUF_ERROR)
            throw ZipReadError(ZipFault::CompressedData);
        if (m_stream.avail_in == 0 && m_left == 0 && result == Z_BUF_ERROR) {
            m_ended = true;
            break;
        }
    }
    return room - m_stream.avail_out;
}

}
