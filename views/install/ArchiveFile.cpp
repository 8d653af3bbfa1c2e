/*
 * Gives the archive extraction positioned reads of one file. ArchiveFile opens it read-only
 * through its long-path form and records either its size or the open error; CheckOpened throws
 * that error later. ArchiveReader reads forward from a position through a 64 KiB buffer, refilling
 * the buffer on a miss and sending large reads straight to the file. ClaimedSpans keeps a sorted
 * list of disjoint byte ranges, so that entries reading the same bytes can be refused.
 */
#include "views/install/ArchiveFile.h"

#include "platform/LongPath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ZEMClient::Views {

ArchiveFile::ArchiveFile(const std::filesystem::path& path)
{
    const std::filesystem::path place = Platform::LongPath(path);
#ifdef _WIN32
    // The descriptor is not inherited by child processes here, nor through O_CLOEXEC below.
    m_file = _wopen(place.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    m_file = ::open(place.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (m_file < 0) {
        // errno is kept so that CheckOpened can throw it later; the constructor itself never
        // throws.
        m_openError = errno;
        return;
    }
#ifdef _WIN32
    // A failed seek returns -1, which the max turns into a size of 0, so every read then returns
    // nothing.
    m_size = std::uint64_t(std::max<__int64>(0, _lseeki64(m_file, 0, SEEK_END)));
#else
    struct stat status { };
    // If fstat fails, the size stays 0 and every ReadAt returns 0.
    if (::fstat(m_file, &status) == 0)
        m_size = std::uint64_t(status.st_size);
#endif
}

ArchiveFile::~ArchiveFile()
{
    if (m_file >= 0) {
#ifdef _WIN32
        _close(m_file);
#else
        ::close(m_file);
#endif
    }
}

void ArchiveFile::CheckOpened() const
{
    if (m_file < 0)
        throw ZipReadError(m_openError == ENOENT ? ZipFault::NoFile : ZipFault::Open, m_openError);
}

std::size_t ArchiveFile::ReadAt(char* out, std::size_t length, std::uint64_t at) const
{
    std::size_t done = 0;
    // The loop is bounded by m_size, so a read at or past the end returns 0 without a system call.
    while (done < length && at + done < m_size) {
#ifdef _WIN32
        // Chunks are capped at 1 GiB because _read takes an unsigned count.
        const unsigned chunk = unsigned(std::min<std::size_t>(length - done, 1u << 30));
        const long long got = _lseeki64(m_file, static_cast<__int64>(at + done), SEEK_SET) < 0 ? -1 : _read(m_file, out + done, chunk);
#else
        const ssize_t got = ::pread(m_file, out + done, length - done, off_t(at + done));
#endif
        // An interrupted call is retried at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ZipReadError(ZipFault::Read, errno);
        // Zero bytes means the file ended before its recorded size, and the short count is
        // returned.
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

// Example: with spans {[0,100)}, Claim(110,200) finds no overlap and a gap of 10, which is under
// 30, so the span grows to [0,200). A later Claim(150,160) fails because that span ends at 200,
// past 150.
bool ClaimedSpans::Claim(std::uint64_t start, std::uint64_t end)
{
    // An empty range overlaps nothing, so it is accepted without being stored.
    if (end <= start)
        return true;
    // next is the first span starting after start. Because the spans are sorted and disjoint, only
    // next and the span before it can overlap [start,end).
    auto next = std::upper_bound(
        m_covered.begin(), m_covered.end(), start, [](std::uint64_t value, const Span& span) { return value < span.Start; });
    if (next != m_covered.end() && next->Start < end)
        return false;
    if (next != m_covered.begin() && std::prev(next)->End > start)
        return false;
    // No underflow is possible here, since the check above ensures the previous span ends at or
    // before start.
    if (next != m_covered.begin() && start - std::prev(next)->End < SmallestRecord) {
        --next;
        next->End = end;
    } else {
        next = m_covered.insert(next, Span { start, end });
    }
    const auto after = std::next(next);
    // The grown span can reach only this following span, because the overlap check kept end at or
    // before its start.
    if (after != m_covered.end() && after->Start - next->End < SmallestRecord) {
        next->End = after->End;
        m_covered.erase(after);
    }
    return true;
}

ArchiveReader::ArchiveReader(const ArchiveFile& file, std::uint64_t at)
    : m_file(file)
    , m_position(at)
{
}

void ArchiveReader::Read(char* out, std::size_t length)
{
    // A short count happens only at the end of the file, and it means the archive is cut off.
    if (ReadSome(out, length) != length)
        throw ZipReadError(ZipFault::Damaged);
}

std::size_t ArchiveReader::ReadSome(char* out, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = m_position + done;
        // A cache hit copies as much as the buffer holds from this position and loops for the
        // rest.
        if (at >= m_cacheStart && at < m_cacheStart + m_cacheLength) {
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(length - done, m_cacheStart + m_cacheLength - at));
            std::memcpy(out + done, m_buffer.get() + (at - m_cacheStart), piece);
            done += piece;
            continue;
        }
        // Large reads go straight into the caller's buffer.
        if (length - done >= ReadAhead) {
            // After a direct read the loop stops, even on a short count, and the cache is left as
            // it was.
            const std::size_t got = m_file.ReadAt(out + done, length - done, at);
            done += got;
            break;
        }
        // Example: reading 30 bytes at 1000 with an empty cache fills 64 KiB from 1000, so a
        // following read at 1030 comes from memory. A refill of 0 bytes means end of file.
        m_cacheStart = at;
        m_cacheLength = m_file.ReadAt(m_buffer.get(), ReadAhead, at);
        if (m_cacheLength == 0)
            break;
    }
    // The position advances only by what was actually read.
    m_position += done;
    return done;
}

}
