#include "views/install/ZipExtraction.h"

#include "views/install/ArchiveFile.h"
#include "views/install/ZipDirectory.h"
#include "views/install/FileErrorText.h"
#include "views/install/PathText.h"

#include "platform/FileTree.h"
#include "platform/LongPath.h"

#include <QDir>
#include <QFileInfo>

#include <zlib.h>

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

    QString FaultText(const ZipReadError& error)
    {
        const auto withSystem = [&](const char16_t* text) {
            QString reason = QString::fromUtf16(text);
            if (error.System() != 0)
                reason += u"（" + FileErrorText(std::error_code(error.System(), std::generic_category())) + u"）";
            return reason;
        };
        switch (error.Fault()) {
        case ZipFault::NotZip:
            return QStringLiteral("不是 ZIP 压缩包");
        case ZipFault::Damaged:
            return QStringLiteral("压缩包不完整或已损坏");
        case ZipFault::Checksum:
            return QStringLiteral("校验和不符，内容已损坏");
        case ZipFault::CompressedData:
            return QStringLiteral("压缩数据已损坏");
        case ZipFault::Method:
            return QStringLiteral("使用了不支持的压缩方式");
        case ZipFault::Encrypted:
            return QStringLiteral("内容已加密，无法解压");
        case ZipFault::MultiDisk:
            return QStringLiteral("不支持分卷压缩包");
        case ZipFault::Memory:
            return QStringLiteral("内存不足");
        case ZipFault::NoFile:
            return QStringLiteral("文件不存在");
        case ZipFault::Open:
            return withSystem(u"无法打开文件");
        case ZipFault::Read:
            return withSystem(u"读取失败");
        }
        return QStringLiteral("压缩包不完整或已损坏");
    }

    constexpr std::uint8_t UnixSystem = 3;
    constexpr std::uint32_t TypeMask = 0170000;

    bool IsSymbolicLink(const ZipEntry& entry)
    {
        return entry.System() == UnixSystem && ((entry.ExternalAttributes >> 16) & TypeMask) == 0120000;
    }

    // A name that ends in a separator names a folder. The mode of a Unix
    // entry names one only when the entry carries no data: bytes are never
    // dropped for a folder.
    bool IsDirectoryEntry(const ZipEntry& entry)
    {
        if (entry.Name.endsWith(u'/') || entry.Name.endsWith(u'\\'))
            return true;
        return entry.System() == UnixSystem && ((entry.ExternalAttributes >> 16) & TypeMask) == 0040000 && entry.Size == 0;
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

    ArchiveError CannotOpen(const QString& archiveName, const ZipReadError& error)
    {
        return ArchiveError(u"无法打开压缩包“" + archiveName + u"”：" + FaultText(error) + u'。');
    }

    // One entry as both passes see it, read afresh from the directory each
    // time so that no pass holds every name.
    struct Entry {
        ZipEntry Record;
        QStringList Segments;
        bool IsDirectory = false;

        const QString& Name() const { return Record.Name; }
        ArchiveError CannotUnpack(const ZipReadError& error) const
        {
            return ArchiveError(u"无法解压条目“" + Name() + u"”：" + FaultText(error) + u'。');
        }
    };

    // The next entry, judged; false after the last one.
    bool ReadEntry(ZipDirectory::Walk& walk, Entry& entry, const QString& archiveName)
    {
        try {
            if (!walk.Next(entry.Record))
                return false;
        } catch (const ZipReadError& error) {
            throw CannotOpen(archiveName, error);
        }
        if (IsSymbolicLink(entry.Record))
            throw ArchiveError(u"压缩包中的条目“" + entry.Name() + u"”是符号链接，已拒绝解压。");
        const std::optional<EntryNameFault> fault = PlaceEntry(entry.Name(), entry.Segments);
        entry.IsDirectory = IsDirectoryEntry(entry.Record);
        if (fault == EntryNameFault::NotForWindows)
            throw ArchiveError(u"压缩包中的条目“" + entry.Name() + u"”的名称在 Windows 上无法使用，已拒绝解压。");
        if (fault || (entry.Segments.isEmpty() && !entry.IsDirectory))
            throw ArchiveError(u"压缩包中的条目“" + entry.Name() + u"”会被解压到目标文件夹之外，已拒绝解压。");
        return true;
    }

    // Only stored and deflated entries are unpacked, and none that is
    // encrypted; stored data is as long as the entry.
    void CheckReadable(const Entry& entry)
    {
        if (entry.Record.IsEncrypted())
            throw entry.CannotUnpack(ZipReadError(ZipFault::Encrypted));
        if (entry.Record.Method != ZipEntryReader::Stored && entry.Record.Method != ZipEntryReader::Deflated)
            throw entry.CannotUnpack(ZipReadError(ZipFault::Method));
        if (entry.Record.Method == ZipEntryReader::Stored && entry.Record.CompressedSize != entry.Record.Size)
            throw entry.CannotUnpack(ZipReadError(ZipFault::Damaged));
    }

    std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b)
    {
        return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
    }

    // No mod needs more folders, or deeper ones, than these. Sixty-four
    // levels of one-letter names are already half of the 260 characters a
    // path may have for Windows' own tools, and a mod tree is rarely a tenth
    // as deep. The count is taken from above (see FolderCount) and may count
    // one folder many times in an archive that does not list a folder's
    // entries together, so it leaves room for that.
    constexpr qsizetype MostFolderLevels = 64;
    constexpr std::uint64_t MostFolders = 50000;
    // What a folder takes on the disk at least: one block.
    constexpr std::uint64_t FolderCost = 4096;

    // The folders an extraction makes, the parents of every file included,
    // counted from above with one entry's folder in hand: whatever an entry's
    // folder does not share with the folder of the entry before is new.
    class FolderCount final {
    public:
        explicit FolderCount(const QString& archiveName)
            : m_archiveName(archiveName)
        {
        }

        void Add(const Entry& entry)
        {
            const qsizetype levels = entry.IsDirectory ? entry.Segments.size() : entry.Segments.size() - 1;
            if (levels > MostFolderLevels)
                throw ArchiveError(u"压缩包中的条目“" + entry.Name() + u"”在 " + QString::number(levels) + u" 层文件夹中，超过了 "
                    + QString::number(MostFolderLevels) + u" 层的上限，已拒绝解压。");
            qsizetype shared = 0;
            while (shared < levels && shared < m_last.size() && m_last[shared] == entry.Segments[shared])
                ++shared;
            m_count += std::uint64_t(levels - shared);
            if (m_count > MostFolders)
                throw ArchiveError(
                    u"压缩包“" + m_archiveName + u"”解压后会有超过 " + QString::number(MostFolders) + u" 个文件夹，已拒绝解压。");
            if (shared < levels || levels < m_last.size())
                m_last = entry.Segments.first(levels);
        }

        std::uint64_t Room() const { return m_count * FolderCost; }

    private:
        QString m_archiveName;
        QStringList m_last;
        std::uint64_t m_count = 0;
    };

    // Where the bytes lie that an entry's data is read from, from its local
    // header to the end of its data; none for an entry that reads nothing. A
    // file that ends before them is damaged.
    std::optional<ZipEntryReader::Span> DataSpan(ArchiveReader& reader, const ArchiveFile& file, const Entry& entry)
    {
        if (entry.IsDirectory || entry.Record.CompressedSize == 0)
            return std::nullopt;
        std::optional<ZipEntryReader::Span> span;
        try {
            span = ZipEntryReader::Header(reader, entry.Record);
        } catch (const ZipReadError& error) {
            throw entry.CannotUnpack(error);
        }
        if (!span || entry.Record.CompressedSize > file.Size() || span->End > file.Size() - entry.Record.CompressedSize)
            throw entry.CannotUnpack(ZipReadError(ZipFault::Damaged));
        span->End += entry.Record.CompressedSize;
        return span;
    }

    // An entry without data reads nothing, wherever its header lies, so only
    // the spans of entries with data must not meet. Writers lay entries out
    // in the order they list them, each beginning past the end of the one
    // before, and then nothing else needs keeping; an archive listed in
    // another order is walked once more, keeping the spans.
    class DataSpans final {
    public:
        explicit DataSpans(const ArchiveFile& file)
            : m_file(file)
            , m_reader(file, 0)
        {
        }

        void Add(const Entry& entry)
        {
            if (const std::optional<ZipEntryReader::Span> span = DataSpan(m_reader, m_file, entry)) {
                m_inOrder = m_inOrder && span->Start >= m_end;
                m_end = std::max(m_end, span->End);
            }
        }

        bool InOrder() const { return m_inOrder; }

    private:
        const ArchiveFile& m_file;
        ArchiveReader m_reader;
        std::uint64_t m_end = 0;
        bool m_inOrder = true;
    };

    void CheckNoSharedData(const ArchiveFile& file, const ZipDirectory& directory, const QString& archiveName)
    {
        ArchiveReader reader(file, 0);
        ClaimedSpans claimed;
        ZipDirectory::Walk walk(directory);
        Entry entry;
        while (ReadEntry(walk, entry, archiveName)) {
            const std::optional<ZipEntryReader::Span> span = DataSpan(reader, file, entry);
            if (span && !claimed.Claim(span->Start, span->End))
                throw ArchiveError(u"压缩包中的条目“" + entry.Name() + u"”与其他条目的数据重叠，已拒绝解压。");
        }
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
            const fs::path place = Platform::LongPath(root);
            m_needed = fs::is_directory(place, code) && !fs::is_empty(place, code);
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
                    if (!fs::exists(fs::symlink_status(Platform::LongPath(folder), code)))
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
            if (Platform::IsLink(path) && !fs::is_directory(Platform::LongPath(path), code))
                Refuse(entry, path);
        }

    private:
        [[noreturn]] static void Refuse(const Entry& entry, const fs::path& folder)
        {
            throw ArchiveError(u"条目“" + entry.Name() + u"”要写入的文件夹“" + NativePath(folder) + u"”是符号链接，已拒绝解压。");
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
        while (!fs::is_directory(Platform::LongPath(path), code) && path.has_relative_path())
            path = path.parent_path();
        return path;
    }

    void CheckRoom(const QString& archivePath, const fs::path& root, std::uint64_t needed)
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
        fs::create_directories(Platform::LongPath(folder), code);
        if (code)
            ThrowFileError(QStringLiteral("无法创建文件夹"), folder, code);
    }

    // Unix keeps a file's permission bits in the upper half of the external
    // attributes. An entry made there keeps them, so that a program from the
    // archive still starts, through the umask as any new file; set-user-id,
    // set-group-id and sticky are never an archive's to give. An entry from
    // elsewhere, or one whose maker left that half blank, gets what any new
    // file gets.
    unsigned FileMode(const ZipEntry& record)
    {
        const std::uint32_t unixMode = record.ExternalAttributes >> 16;
        if (record.System() != UnixSystem || unixMode == 0)
            return 0666;
        return unixMode & 0777;
    }

    // A file of our own beside the entry's place. Its name is random and it is
    // made only where no file is, so it never stands for anything the archive
    // or the target holds.
    class SideFile final {
    public:
        SideFile(const fs::path& folder, std::mt19937_64& random, [[maybe_unused]] unsigned mode)
        {
            for (int attempt = 0; attempt < 16; ++attempt) {
                char name[32];
                std::snprintf(name, sizeof name, ".zem-partial-%016llx", static_cast<unsigned long long>(random()));
                m_path = folder / name;
                const fs::path place = Platform::LongPath(m_path);
#ifdef _WIN32
                m_file = _wopen(place.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
                m_file = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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
                fs::remove(Platform::LongPath(m_path), ignored);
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
            fs::rename(Platform::LongPath(m_path), Platform::LongPath(place), code);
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

    // What one extraction reads entries' data with.
    struct DataReading {
        ArchiveReader Reader;
        ZipEntryReader Entries;
        std::span<char> Buffer;
        std::mt19937_64& Random;
    };

    // The entry is written beside its place and renamed over it only once it
    // is whole and its checksum has passed, so a damaged entry never replaces
    // a good file; the rename also replaces a link in that place rather than
    // writing through it. It may not unpack to more than it declared.
    void ExtractFile(DataReading& reading, const Entry& entry, const fs::path& path)
    {
        const std::uint64_t declared = entry.Record.Size;
        try {
            reading.Entries.Open(reading.Reader, entry.Record);
            SideFile side(path.parent_path(), reading.Random, FileMode(entry.Record));
            std::uint64_t total = 0;
            uLong crc = crc32(0, nullptr, 0);
            for (;;) {
                // One byte more than is left shows an entry that goes on.
                const std::size_t wanted
                    = declared - total < reading.Buffer.size() ? std::size_t(declared - total + 1) : reading.Buffer.size();
                const std::size_t read = reading.Entries.Read(reading.Reader, reading.Buffer.data(), wanted);
                if (read == 0)
                    break;
                total += read;
                if (total > declared)
                    throw ArchiveError(
                        u"压缩包中的条目“" + entry.Name() + u"”解压后超过了它声明的 " + QString::number(declared) + u" 字节，已停止解压。");
                crc = crc32(crc, reinterpret_cast<const Bytef*>(reading.Buffer.data()), uInt(read));
                side.Write(reading.Buffer.data(), read);
            }
            if (std::uint32_t(crc) != entry.Record.Crc)
                throw ZipReadError(ZipFault::Checksum);
            if (total != declared)
                throw ZipReadError(ZipFault::Damaged);
            side.RenameTo(path);
        } catch (const ZipReadError& error) {
            throw entry.CannotUnpack(error);
        }
    }

}

namespace {

    // The archive opened, its directory read and checked.
    struct OpenedArchive {
        QString Name;
        ArchiveFile File;
        std::optional<ZipDirectory> Directory;

        explicit OpenedArchive(const QString& path)
            : Name(QFileInfo(path).fileName())
            , File(PathFromQString(path))
        {
            try {
                File.CheckOpened();
                Directory.emplace(File);
            } catch (const ZipReadError& error) {
                throw CannotOpen(Name, error);
            }
        }
    };

    // Every entry is judged, and the room the archive needs counted, before
    // anything is written.
    void Judge(const OpenedArchive& archive, const QString& archivePath, const fs::path& root)
    {
        LinkCheck links(root);
        FolderCount folders(archive.Name);
        DataSpans spans(archive.File);
        Entry entry;
        std::uint64_t needed = 0;
        ZipDirectory::Walk walk(*archive.Directory);
        while (ReadEntry(walk, entry, archive.Name)) {
            links.Check(entry);
            folders.Add(entry);
            if (!entry.IsDirectory) {
                CheckReadable(entry);
                needed = SaturatingSum(needed, entry.Record.Size);
            }
            spans.Add(entry);
        }
        if (!spans.InOrder())
            CheckNoSharedData(archive.File, *archive.Directory, archive.Name);
        CheckRoom(archivePath, root, SaturatingSum(needed, folders.Room()));
    }

}

void CheckZipArchive(const QString& archivePath, const QString& targetDirectory)
{
    const OpenedArchive archive(archivePath);
    Judge(archive, archivePath, PathFromQString(targetDirectory));
}

void ExtractZipToDirectory(const QString& archivePath, const QString& targetDirectory)
{
    const OpenedArchive archive(archivePath);
    const QString& archiveName = archive.Name;
    const fs::path root = PathFromQString(targetDirectory);
    Judge(archive, archivePath, root);

    MakeFolders(root);
    constexpr std::size_t BufferSize = 64 * 1024;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    std::mt19937_64 random(std::random_device {}());
    DataReading reading { ArchiveReader(archive.File, 0), {}, std::span(buffer.get(), BufferSize), random };
    fs::path lastFolder = root;
    Entry entry;
    ZipDirectory::Walk walk(*archive.Directory);
    while (ReadEntry(walk, entry, archiveName)) {
        const fs::path path = Join(root, entry.Segments);
        const fs::path folder = entry.IsDirectory ? path : path.parent_path();
        if (folder != lastFolder) {
            MakeFolders(folder);
            lastFolder = folder;
        }
        if (!entry.IsDirectory)
            ExtractFile(reading, entry, path);
    }
}
}
