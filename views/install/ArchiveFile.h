#pragma once

#include <QtGlobal>

#include <zip.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace ZEMClient::Views {

// The archive file as libzip reads it, with two duties of its own: it
// reads ahead, so that the headers and data of many small entries come in
// one system call; and it notes which bytes each entry was read from, so
// that an entry whose bytes another entry used already is refused. Such
// entries are how a small archive unpacks to an enormous one.
class ArchiveFile final {
public:
    explicit ArchiveFile(const std::filesystem::path& path);
    ~ArchiveFile();
    Q_DISABLE_COPY_MOVE(ArchiveFile)

    // Why the file could not be opened, in libzip's terms; none when it was.
    std::optional<zip_error_t> OpenError() const;

    zip_source_t* Source(zip_error_t* error);

    // Reads from here on belong to this entry, until Settle.
    void BeginEntry();
    // The entry's bytes join those already used.
    void SettleEntry();
    bool Overlapped() const;

private:
    static constexpr std::size_t ReadAhead = 64 * 1024;
    // No entry's record is shorter than a local header, so no other entry
    // fits in a gap smaller than that: such gaps are joined, and an
    // archive of entries one after another costs one span in all.
    static constexpr zip_uint64_t SmallestRecord = 30;

    static zip_int64_t Command(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command);

    zip_int64_t Do(void* data, zip_uint64_t length, zip_source_cmd_t command);

    zip_int64_t Read(char* out, zip_uint64_t length);

    zip_int64_t ReadAt(char* out, zip_uint64_t length, zip_uint64_t at);

    // Whether [start, end) may belong to the entry being read: no other
    // entry's bytes lie there, nor between it and what the entry read so far.
    bool Claim(zip_uint64_t start, zip_uint64_t end);

    void Cover(zip_uint64_t start, zip_uint64_t end);

    struct Span {
        zip_uint64_t Start;
        zip_uint64_t End;
    };

    int m_file = -1;
    int m_openError = 0;
    zip_uint64_t m_size = 0;
    zip_uint64_t m_position = 0;
    zip_error_t m_error {};
    std::unique_ptr<char[]> m_buffer = std::make_unique_for_overwrite<char[]>(ReadAhead);
    zip_uint64_t m_cacheStart = 0;
    zip_uint64_t m_cacheLength = 0;
    std::vector<Span> m_covered;
    bool m_inEntry = false;
    bool m_overlap = false;
    zip_uint64_t m_entryStart = 0;
    zip_uint64_t m_entryEnd = 0;
};

}
