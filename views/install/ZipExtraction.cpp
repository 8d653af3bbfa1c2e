#include "views/install/ZipExtraction.h"

#include "views/install/ArchiveFile.h"
#include "views/install/FileErrorText.h"
#include "views/install/PathText.h"

#include "platform/FileTree.h"
#include "service/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ZEMClient::Views {

QString ArchiveError::Kind() const
{
    return QStringLiteral("ArchiveError");
}

namespace {

    namespace fs = std::filesystem;

    struct ArchiveCloser {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };
    struct EntryCloser {
        void operator()(zip_file_t* entry) const { zip_fclose(entry); }
    };
    QString ZipErrorText(const zip_error_t& error)
    {
        const int system = zip_error_code_system(&error);
        const auto withSystem = [&](const char16_t* text) {
            QString reason = QString::fromUtf16(text);
            if (zip_error_system_type(&error) == ZIP_ET_SYS && system != 0)
                reason += u"（" + FileErrorText(std::error_code(system, std::generic_category())) + u"）";
            return reason;
        };
        switch (zip_error_code_zip(&error)) {
        case ZIP_ER_NOZIP:
            return QStringLiteral("不是 ZIP 压缩包");
        case ZIP_ER_INCONS:
        case ZIP_ER_EOF:
            return QStringLiteral("压缩包不完整或已损坏");
        case ZIP_ER_CRC:
            return QStringLiteral("校验和不符，内容已损坏");
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return QStringLiteral("压缩数据已损坏");
        case ZIP_ER_COMPNOTSUPP:
            return QStringLiteral("使用了不支持的压缩方式");
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return QStringLiteral("内容已加密，无法解压");
        case ZIP_ER_MULTIDISK:
            return QStringLiteral("不支持分卷压缩包");
        case ZIP_ER_MEMORY:
            return QStringLiteral("内存不足");
        case ZIP_ER_NOENT:
            return QStringLiteral("文件不存在");
        case ZIP_ER_OPEN:
            return withSystem(u"无法打开文件");
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
        case ZIP_ER_TELL:
            return withSystem(u"读取失败");
        default:
            return u"无法读取（libzip 错误 " + QString::number(zip_error_code_zip(&error)) + u"）";
        }
    }

    bool IsSymbolicLink(zip_t* archive, zip_uint64_t index)
    {
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
            return false;
        constexpr zip_uint32_t TypeMask = 0170000;
        constexpr zip_uint32_t LinkType = 0120000;
        return ((attributes >> 16) & TypeMask) == LinkType;
    }

    bool IsDirectoryEntry(zip_t* archive, zip_uint64_t index, const QString& name)
    {
        if (name.endsWith(u'/') || name.endsWith(u'\\'))
            return true;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
            return false;
        return ((attributes >> 16) & 0170000) == 0040000;
    }

    [[noreturn]] void ThrowFileError(const QString& action, const fs::path& path, const std::error_code& code)
    {
        throw FileSystemError(action + u"“" + NativePath(path) + u"”：" + FileErrorText(code) + u'。');
    }

    std::error_code LastError()
    {
        return std::error_code(errno, std::generic_category());
    }

    // One conversion for the whole path: this runs once for every entry.
    fs::path Join(const fs::path& root, const QStringList& segments)
    {
        return segments.isEmpty() ? root : root / PathFromQString(segments.join(u'/'));
    }

    // One entry as both passes see it, read afresh from the archive each time
    // so that no pass holds every name.
    struct Entry {
        zip_uint64_t Index = 0;
        QString Name;
        QStringList Segments;
        bool IsDirectory = false;
    };

    Entry ReadEntry(zip_t* archive, zip_uint64_t index)
    {
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
        if (!raw)
            throw ArchiveError(
                u"压缩包中第 " + QString::number(index + 1) + u" 个条目的名称无法读取：" + ZipErrorText(*zip_get_error(archive)) + u'。');
        Entry entry { .Index = index, .Name = QString::fromUtf8(raw), .Segments = {}, .IsDirectory = false };
        if (IsSymbolicLink(archive, index))
            throw ArchiveError(u"压缩包中的条目“" + entry.Name + u"”是符号链接，已拒绝解压。");
        std::optional<QStringList> segments = EntryPathSegments(entry.Name);
        entry.IsDirectory = IsDirectoryEntry(archive, index, entry.Name);
        if (!segments || (segments->isEmpty() && !entry.IsDirectory))
            throw ArchiveError(u"压缩包中的条目“" + entry.Name + u"”会被解压到目标文件夹之外，已拒绝解压。");
        entry.Segments = std::move(*segments);
        return entry;
    }

    // What an entry says it unpacks to; an entry that says nothing counts as
    // empty and is held to that. Asked once for each entry: libzip works out
    // the entry's local time too, which costs a look at the system's zone.
    zip_uint64_t DeclaredSize(zip_t* archive, const Entry& entry)
    {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, entry.Index, 0, &stat) != 0)
            throw ArchiveError(u"无法读取条目“" + entry.Name + u"”：" + ZipErrorText(*zip_get_error(archive)) + u'。');
        return (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    }

    // Writing through a link the target already holds could reach anywhere:
    // no entry may lie behind one. A link in the place of a file is replaced;
    // one in the place of a folder is left as it is when it leads to a folder,
    // since nothing needs making there.
    class LinkCheck final {
    public:
        explicit LinkCheck(const fs::path& root)
            : m_root(root)
        {
            // A target that is new or empty holds no link.
            std::error_code code;
            m_needed = fs::is_directory(root, code) && !fs::is_empty(root, code);
        }

        void Check(const Entry& entry)
        {
            if (!m_needed || entry.Segments.isEmpty())
                return;
            fs::path path = m_root;
            for (qsizetype i = 0; i + 1 < entry.Segments.size(); ++i)
                path /= PathFromQString(entry.Segments[i]);
            // Entries of one folder mostly follow each other.
            if (path != m_lastChecked) {
                fs::path folder = m_root;
                for (qsizetype i = 0; i + 1 < entry.Segments.size(); ++i) {
                    folder /= PathFromQString(entry.Segments[i]);
                    std::error_code code;
                    if (!fs::exists(fs::symlink_status(folder, code)))
                        break;
                    if (Platform::IsLink(folder))
                        Refuse(entry, folder);
                }
                m_lastChecked = path;
            }
            if (!entry.IsDirectory)
                return;
            path /= PathFromQString(entry.Segments.last());
            std::error_code code;
            if (Platform::IsLink(path) && !fs::is_directory(path, code))
                Refuse(entry, path);
        }

    private:
        [[noreturn]] static void Refuse(const Entry& entry, const fs::path& folder)
        {
            throw ArchiveError(u"条目“" + entry.Name + u"”要写入的文件夹“" + NativePath(folder) + u"”是符号链接，已拒绝解压。");
        }

        fs::path m_root;
        bool m_needed = false;
        fs::path m_lastChecked;
    };

    // The nearest folder that exists on the way to the target: the disk the
    // target lies on.
    fs::path ExistingFolder(fs::path path)
    {
        std::error_code code;
        while (!fs::is_directory(path, code) && path.has_relative_path())
            path = path.parent_path();
        return path;
    }

    void CheckRoom(const QString& archivePath, const fs::path& root, zip_uint64_t needed)
    {
        std::error_code code;
        const fs::path disk = ExistingFolder(fs::absolute(root, code));
        const fs::space_info space = fs::space(disk, code);
        if (code || needed <= space.available)
            return;
        throw ArchiveError(u"压缩包“" + QFileInfo(archivePath).fileName() + u"”解压后共 " + QString::number(needed) + u" 字节，目标文件夹“"
            + NativePath(disk) + u"”所在的磁盘只有 " + QString::number(space.available) + u" 字节可用空间，已拒绝解压。");
    }

    void MakeFolders(const fs::path& folder)
    {
        std::error_code code;
        fs::create_directories(folder, code);
        if (code)
            ThrowFileError(QStringLiteral("无法创建文件夹"), folder, code);
    }

    // A file of our own beside the entry's place. Its name is random and it is
    // made only where no file is, so it never stands for anything the archive
    // or the target holds.
    class SideFile final {
    public:
        SideFile(const fs::path& folder, std::mt19937_64& random)
        {
            for (int attempt = 0; attempt < 16; ++attempt) {
                char name[32];
                std::snprintf(name, sizeof name, ".zem-partial-%016llx", static_cast<unsigned long long>(random()));
                m_path = folder / name;
#ifdef _WIN32
                m_file = _wopen(m_path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
                m_file = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
                if (m_file >= 0 || errno != EEXIST)
                    break;
            }
            if (m_file < 0)
                ThrowFileError(QStringLiteral("无法创建文件"), m_path, LastError());
        }
        ~SideFile()
        {
            Close();
            if (!m_renamed) {
                std::error_code ignored;
                fs::remove(m_path, ignored);
            }
        }
        Q_DISABLE_COPY_MOVE(SideFile)

        void Write(const char* data, std::size_t length)
        {
            while (length > 0) {
#ifdef _WIN32
                const int written = _write(m_file, data, unsigned(std::min<std::size_t>(length, 1u << 30)));
#else
                const ssize_t written = ::write(m_file, data, length);
#endif
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    ThrowFileError(QStringLiteral("无法写入文件"), m_path,
                        written < 0 ? LastError() : std::make_error_code(std::errc::no_space_on_device));
                data += written;
                length -= std::size_t(written);
            }
        }

        void RenameTo(const fs::path& place)
        {
            if (!Close())
                ThrowFileError(QStringLiteral("无法写入文件"), m_path, LastError());
            std::error_code code;
            fs::rename(m_path, place, code);
            if (code)
                ThrowFileError(QStringLiteral("无法替换文件"), place, code);
            m_renamed = true;
        }

    private:
        bool Close()
        {
            if (m_file < 0)
                return true;
#ifdef _WIN32
            const bool closed = _close(m_file) == 0;
#else
            const bool closed = ::close(m_file) == 0;
#endif
            m_file = -1;
            return closed;
        }

        fs::path m_path;
        int m_file = -1;
        bool m_renamed = false;
    };

    // The entry is written beside its place and renamed over it only once its
    // checksum has passed, so a damaged entry never replaces a good file; the
    // rename also replaces a link in that place rather than writing through it.
    // It may not unpack to more than it declared.
    void ExtractFile(zip_t* archive, ArchiveFile& file, const Entry& entry, zip_uint64_t declared, const fs::path& path,
        std::span<char> buffer, std::mt19937_64& random)
    {
        const auto failed = [&](const zip_error_t& error) {
            if (file.Overlapped())
                return ArchiveError(u"压缩包中的条目“" + entry.Name + u"”与其他条目的数据重叠，已拒绝解压。");
            return ArchiveError(u"无法解压条目“" + entry.Name + u"”：" + ZipErrorText(error) + u'。');
        };
        file.BeginEntry();
        const std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive, entry.Index, 0));
        if (!source)
            throw failed(*zip_get_error(archive));
        SideFile side(path.parent_path(), random);
        zip_uint64_t total = 0;
        for (;;) {
            // One byte more than is left shows an entry that goes on.
            const zip_uint64_t wanted = std::min<zip_uint64_t>(buffer.size(), declared - total + 1);
            const zip_int64_t read = zip_fread(source.get(), buffer.data(), wanted);
            if (read < 0)
                throw failed(*zip_file_get_error(source.get()));
            if (read == 0)
                break;
            total += zip_uint64_t(read);
            if (total > declared)
                throw ArchiveError(
                    u"压缩包中的条目“" + entry.Name + u"”解压后超过了它声明的 " + QString::number(declared) + u" 字节，已停止解压。");
            side.Write(buffer.data(), std::size_t(read));
        }
        file.SettleEntry();
        side.RenameTo(path);
    }

}

bool IsOnlyDotsAndBlanks(QStringView name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.' || c == u' '; });
}

std::optional<QStringList> EntryPathSegments(QStringView name)
{
    QString path = name.toString();
    path.replace(u'\\', u'/');
    if (path.startsWith(u'/') || path.contains(u':'))
        return std::nullopt;
    QStringList segments;
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        if (segment == u".")
            continue;
        if (segment == u"..") {
            if (segments.isEmpty())
                return std::nullopt;
            segments.removeLast();
            continue;
        }
        // Windows drops a final dot or blank ("foo. " is written as "foo"),
        // so two entries could meet in one file.
        if (segment.endsWith(u'.') || segment.endsWith(u' ') || FileNames::IsWindowsDeviceName(segment))
            return std::nullopt;
        segments.append(segment);
    }
    return segments;
}

void ExtractZipToDirectory(const QString& archivePath, const QString& targetDirectory)
{
    const auto cannotOpen = [&](zip_error_t& error) {
        const QString reason = ZipErrorText(error);
        zip_error_fini(&error);
        return ArchiveError(u"无法打开压缩包“" + QFileInfo(archivePath).fileName() + u"”：" + reason + u'。');
    };
    ArchiveFile file(PathFromQString(archivePath));
    if (std::optional<zip_error_t> error = file.OpenError())
        throw cannotOpen(*error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = file.Source(&error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!opened) {
        if (source)
            zip_source_free(source);
        throw cannotOpen(error);
    }
    zip_error_fini(&error);
    const std::unique_ptr<zip_t, ArchiveCloser> archive(opened);

    // Every entry is judged, and the room it needs counted, before anything is written.
    const fs::path root = PathFromQString(targetDirectory);
    const zip_uint64_t count = zip_uint64_t(std::max<zip_int64_t>(0, zip_get_num_entries(archive.get(), 0)));
    LinkCheck links(root);
    std::vector<zip_uint64_t> declared(count, 0);
    zip_uint64_t needed = 0;
    for (zip_uint64_t index = 0; index < count; ++index) {
        const Entry entry = ReadEntry(archive.get(), index);
        links.Check(entry);
        if (!entry.IsDirectory) {
            declared[index] = DeclaredSize(archive.get(), entry);
            needed += std::min(declared[index], std::numeric_limits<zip_uint64_t>::max() - needed);
        }
    }
    CheckRoom(archivePath, root, needed);

    MakeFolders(root);
    constexpr std::size_t BufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    std::mt19937_64 random(std::random_device {}());
    fs::path lastFolder = root;
    for (zip_uint64_t index = 0; index < count; ++index) {
        const Entry entry = ReadEntry(archive.get(), index);
        const fs::path path = Join(root, entry.Segments);
        const fs::path folder = entry.IsDirectory ? path : path.parent_path();
        if (folder != lastFolder) {
            MakeFolders(folder);
            lastFolder = folder;
        }
        if (!entry.IsDirectory)
            ExtractFile(archive.get(), file, entry, declared[index], path, std::span(buffer.get(), BufferSize), random);
    }
}
}
