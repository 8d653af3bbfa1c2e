#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace ZEMClient::Views {

// What is wrong with an archive, as the extraction tells it.
enum class ZipFault {
    NotZip,
    Damaged,
    Checksum,
    CompressedData,
    Method,
    Encrypted,
    MultiDisk,
    Memory,
    NoFile,
    Open,
    Read,
};

// Thrown by the archive reader; the extraction turns it into an ArchiveError
// that names the archive or the entry.
class ZipReadError final : public std::exception {
public:
    explicit ZipReadError(ZipFault fault, int system = 0)
        : m_fault(fault)
        , m_system(system)
    {
    }
    ZipFault Fault() const { return m_fault; }
    // The system's error number behind an open or read failure; 0 when none.
    int System() const { return m_system; }
    const char* what() const noexcept override { return "archive read error"; }

private:
    ZipFault m_fault;
    int m_system;
};

// The archive file, read at any offset.
class ArchiveFile final {
public:
    explicit ArchiveFile(const std::filesystem::path& path);
    ~ArchiveFile();
    Q_DISABLE_COPY_MOVE(ArchiveFile)

    // Throws ZipReadError when the file could not be opened.
    void CheckOpened() const;
    std::uint64_t Size() const { return m_size; }

    // Up to length bytes from the offset; fewer only at the end of the file.
    std::size_t ReadAt(char* out, std::size_t length, std::uint64_t at) const;

private:
    int m_file = -1;
    int m_openError = 0;
    std::uint64_t m_size = 0;
};

// Which bytes of an archive the entries seen so far read, so that an entry
// whose bytes another one reads too is refused: such entries are how a small
// archive unpacks to an enormous one.
class ClaimedSpans final {
public:
    // Whether [start, end) holds no byte claimed before; if so, it now is.
    bool Claim(std::uint64_t start, std::uint64_t end);

private:
    // No entry that reads data is shorter than a local header and one byte,
    // so none fits in a gap smaller than that: such gaps are joined, and
    // entries one after another cost one span in all.
    static constexpr std::uint64_t SmallestRecord = 30;

    struct Span {
        std::uint64_t Start;
        std::uint64_t End;
    };

    std::vector<Span> m_covered;
};

// Reads an archive front to back from some offset through a read-ahead
// buffer, so that the records and data of many small entries come in one
// system call. Reading past the end of the file is damage.
class ArchiveReader final {
public:
    ArchiveReader(const ArchiveFile& file, std::uint64_t at);
    Q_DISABLE_COPY_MOVE(ArchiveReader)

    std::uint64_t Position() const { return m_position; }
    void Seek(std::uint64_t at) { m_position = at; }

    // Exactly length bytes, or ZipReadError(Damaged).
    void Read(char* out, std::size_t length);
    // Up to length bytes; fewer only at the end of the file.
    std::size_t ReadSome(char* out, std::size_t length);

private:
    static constexpr std::size_t ReadAhead = 64 * 1024;

    const ArchiveFile& m_file;
    std::uint64_t m_position;
    std::unique_ptr<char[]> m_buffer = std::make_unique_for_overwrite<char[]>(ReadAhead);
    std::uint64_t m_cacheStart = 0;
    std::size_t m_cacheLength = 0;
};

}
