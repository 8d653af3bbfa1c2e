#include "views/install/ArchiveFile.h"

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
    zip_error_init(&m_error);
#ifdef _WIN32
    m_file = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    m_file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (m_file < 0) {
        m_openError = errno;
        return;
    }
#ifdef _WIN32
    m_size = zip_uint64_t(std::max<__int64>(0, _lseeki64(m_file, 0, SEEK_END)));
#else
    struct stat status { };
    if (::fstat(m_file, &status) == 0)
        m_size = zip_uint64_t(status.st_size);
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
    zip_error_fini(&m_error);
}

std::optional<zip_error_t> ArchiveFile::OpenError() const
{
    if (m_file >= 0)
        return std::nullopt;
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, m_openError == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN, m_openError);
    return error;
}

zip_source_t* ArchiveFile::Source(zip_error_t* error)
{
    return zip_source_function_create(&ArchiveFile::Command, this, error);
}

void ArchiveFile::BeginEntry()
{
    m_inEntry = true;
    m_entryStart = m_entryEnd = 0;
    m_overlap = false;
}

void ArchiveFile::SettleEntry()
{
    if (m_inEntry && m_entryEnd > m_entryStart)
        Cover(m_entryStart, m_entryEnd);
    m_inEntry = false;
}

bool ArchiveFile::Overlapped() const
{
    return m_overlap;
}

zip_int64_t ArchiveFile::Command(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    return static_cast<ArchiveFile*>(self)->Do(data, length, command);
}

zip_int64_t ArchiveFile::Do(void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    switch (command) {
    case ZIP_SOURCE_OPEN:
        m_position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return Read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = m_size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_error, data, length);
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t position = zip_source_seek_compute_offset(m_position, m_size, data, length, &m_error);
        if (position < 0)
            return -1;
        m_position = zip_uint64_t(position);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(m_position);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_ACCEPT_EMPTY:
        // An empty file is no archive.
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_FREE, ZIP_SOURCE_ACCEPT_EMPTY, ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

zip_int64_t ArchiveFile::Read(char* out, zip_uint64_t length)
{
    length = std::min(length, m_size - std::min(m_position, m_size));
    if (length == 0)
        return 0;
    if (m_inEntry && !Claim(m_position, m_position + length)) {
        m_overlap = true;
        zip_error_set(&m_error, ZIP_ER_INCONS, 0);
        return -1;
    }
    zip_uint64_t done = 0;
    while (done < length) {
        const zip_uint64_t at = m_position + done;
        if (at >= m_cacheStart && at < m_cacheStart + m_cacheLength) {
            const zip_uint64_t piece = std::min(length - done, m_cacheStart + m_cacheLength - at);
            std::memcpy(out + done, m_buffer.get() + (at - m_cacheStart), std::size_t(piece));
            done += piece;
            continue;
        }
        const bool direct = length - done >= ReadAhead;
        const zip_int64_t got = direct ? ReadAt(out + done, length - done, at) : ReadAt(m_buffer.get(), ReadAhead, at);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (direct) {
            done += zip_uint64_t(got);
        } else {
            m_cacheStart = at;
            m_cacheLength = zip_uint64_t(got);
        }
    }
    m_position += done;
    return zip_int64_t(done);
}

zip_int64_t ArchiveFile::ReadAt(char* out, zip_uint64_t length, zip_uint64_t at)
{
    for (;;) {
#ifdef _WIN32
        const int chunk = int(std::min<zip_uint64_t>(length, 1u << 30));
        const zip_int64_t got = _lseeki64(m_file, __int64(at), SEEK_SET) < 0 ? -1 : _read(m_file, out, unsigned(chunk));
#else
        const zip_int64_t got = ::pread(m_file, out, std::size_t(length), off_t(at));
#endif
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            zip_error_set(&m_error, ZIP_ER_READ, errno);
            return -1;
        }
    }
}

bool ArchiveFile::Claim(zip_uint64_t start, zip_uint64_t end)
{
    if (m_entryEnd > m_entryStart) {
        start = std::min(start, m_entryStart);
        end = std::max(end, m_entryEnd);
    }
    const auto next = std::upper_bound(
        m_covered.begin(), m_covered.end(), start, [](zip_uint64_t value, const Span& span) { return value < span.Start; });
    if (next != m_covered.end() && next->Start < end)
        return false;
    if (next != m_covered.begin() && std::prev(next)->End > start)
        return false;
    m_entryStart = start;
    m_entryEnd = end;
    return true;
}

void ArchiveFile::Cover(zip_uint64_t start, zip_uint64_t end)
{
    auto next = std::upper_bound(
        m_covered.begin(), m_covered.end(), start, [](zip_uint64_t value, const Span& span) { return value < span.Start; });
    if (next != m_covered.begin() && start - std::prev(next)->End < SmallestRecord) {
        --next;
        next->End = end;
    } else {
        next = m_covered.insert(next, Span { start, end });
    }
    const auto after = std::next(next);
    if (after != m_covered.end() && after->Start - next->End < SmallestRecord) {
        next->End = after->End;
        m_covered.erase(after);
    }
}

}
