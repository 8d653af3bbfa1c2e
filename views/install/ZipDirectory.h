#pragma once

#include "views/install/ArchiveFile.h"

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ZEMClient::Views {

// One record of the central directory, as the extraction needs it.
struct ZipEntry {
    QString Name;
    std::uint16_t MadeBy = 0;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint32_t Crc = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
    std::uint32_t ExternalAttributes = 0;

    // The system the entry was made on: 3 is Unix, whose file type and mode
    // are in the upper half of the external attributes.
    std::uint8_t System() const { return std::uint8_t(MadeBy >> 8); }
    bool IsEncrypted() const;
};

// The central directory of a ZIP archive (ZIP64 too), read one record at a
// time so that nothing is held per entry. The archive is judged as a whole
// when it is opened: its one directory, by the last end record, and every
// record in it are read and checked once, before any entry is unpacked.
//
// Names are read as the archive's writer meant them: UTF-8 when the entry
// says so, or in the Unicode path field whose checksum matches the name.
// The other names are read alike, as one writer wrote them all: as UTF-8
// when every one of them is, otherwise in the system's OEM code page.
class ZipDirectory final {
public:
    enum class Names { Utf8, CodePage };

    // Throws ZipReadError for a file that is no whole ZIP archive.
    explicit ZipDirectory(const ArchiveFile& file);
    Q_DISABLE_COPY_MOVE(ZipDirectory)

    class Walk final {
    public:
        explicit Walk(const ZipDirectory& directory);
        Q_DISABLE_COPY_MOVE(Walk)

        // The next record; false after the last one.
        bool Next(ZipEntry& entry);

    private:
        ArchiveReader m_reader;
        std::uint64_t m_left;
        Names m_names;
        std::vector<char> m_scratch;
    };

private:
    const ArchiveFile& m_file;
    std::uint64_t m_offset = 0;
    std::uint64_t m_size = 0;
    Names m_names = Names::Utf8;
};

// The unpacked bytes of one entry after another: stored or deflated data,
// found behind each entry's local header.
class ZipEntryReader final {
public:
    static constexpr std::uint16_t Stored = 0;
    static constexpr std::uint16_t Deflated = 8;

    ZipEntryReader();
    ~ZipEntryReader();
    Q_DISABLE_COPY_MOVE(ZipEntryReader)

    // Where the entry's bytes lie in the file, from its local header to the
    // end of its data.
    struct Span {
        std::uint64_t Start;
        std::uint64_t End;
    };
    // Where the entry's local header lies; none when the file ends first. Its
    // signature is not asked for: the checksum judges the data.
    static std::optional<Span> Header(ArchiveReader& reader, const ZipEntry& entry);
    // Reads the local header of a stored or deflated entry and leaves the
    // reader at its data.
    Span Open(ArchiveReader& reader, const ZipEntry& entry);
    // Up to `length` unpacked bytes of the entry opened last; 0 once its data
    // has ended. Data that ends before its stream does gives what came.
    std::size_t Read(ArchiveReader& reader, char* out, std::size_t length);

private:
    static constexpr std::size_t LocalRecord = 30;
    static constexpr std::size_t InputSize = 64 * 1024;

    z_stream m_stream {};
    bool m_deflated = false;
    bool m_ended = false;
    std::uint64_t m_left = 0;
    std::unique_ptr<char[]> m_input = std::make_unique_for_overwrite<char[]>(InputSize);
};

}
