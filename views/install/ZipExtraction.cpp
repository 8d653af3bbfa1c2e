#include "views/install/ZipExtraction.h"

#include "views/install/FileErrorText.h"
#include "views/install/PathText.h"

#include "service/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    struct PlannedEntry {
        zip_uint64_t Index = 0;
        QString Name;
        QStringList Segments;
        bool IsDirectory = false;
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

    fs::path Join(const fs::path& root, const QStringList& segments)
    {
        fs::path path = root;
        for (const QString& segment : segments)
            path /= PathFromQString(segment);
        return path;
    }

    // Writing through a link the target already holds could reach anywhere;
    // a link in place of a file is replaced, one in place of a folder refused.
    void CheckNoLinkOnTheWay(const fs::path& root, const PlannedEntry& entry, std::set<fs::path>& checkedFolders)
    {
        fs::path path = root;
        for (qsizetype i = 0; i < entry.Segments.size(); ++i) {
            path /= PathFromQString(entry.Segments[i]);
            const bool last = i + 1 == entry.Segments.size();
            if (!last && checkedFolders.contains(path))
                continue;
            std::error_code code;
            const fs::file_status status = fs::symlink_status(path, code);
            if (code || !fs::exists(status))
                return;
            if (fs::is_symlink(status) && (!last || entry.IsDirectory))
                throw ArchiveError(u"条目“" + entry.Name + u"”要写入的文件夹“" + NativePath(path) + u"”是符号链接，已拒绝解压。");
            if (!last)
                checkedFolders.insert(path);
        }
    }

    std::vector<PlannedEntry> PlanEntries(zip_t* archive, const fs::path& root)
    {
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        std::vector<PlannedEntry> plan;
        plan.reserve(std::size_t(count));
        std::set<fs::path> checkedFolders;
        for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
            const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
            if (!raw)
                throw ArchiveError(u"压缩包中第 " + QString::number(index + 1) + u" 个条目的名称无法读取："
                    + ZipErrorText(*zip_get_error(archive)) + u'。');
            PlannedEntry entry { .Index = index, .Name = QString::fromUtf8(raw), .Segments = {}, .IsDirectory = false };
            if (IsSymbolicLink(archive, index))
                throw ArchiveError(u"压缩包中的条目“" + entry.Name + u"”是符号链接，已拒绝解压。");
            const std::optional<QStringList> segments = EntryPathSegments(entry.Name);
            entry.IsDirectory = IsDirectoryEntry(archive, index, entry.Name);
            if (!segments || (segments->isEmpty() && !entry.IsDirectory))
                throw ArchiveError(u"压缩包中的条目“" + entry.Name + u"”会被解压到目标文件夹之外，已拒绝解压。");
            entry.Segments = *segments;
            CheckNoLinkOnTheWay(root, entry, checkedFolders);
            plan.push_back(std::move(entry));
        }
        return plan;
    }

    void MakeFolders(const fs::path& folder)
    {
        std::error_code code;
        fs::create_directories(folder, code);
        if (code)
            ThrowFileError(QStringLiteral("无法创建文件夹"), folder, code);
    }

    std::unique_ptr<std::FILE, FileCloser> OpenNew(const fs::path& path)
    {
        std::error_code code;
        fs::remove(path, code);
#ifdef _WIN32
        // The C runtime that mingw links by default has no exclusive mode;
        // the file was removed just above.
        std::FILE* file = _wfopen(path.c_str(), L"wb");
#else
        std::FILE* file = std::fopen(path.c_str(), "wbx");
#endif
        if (!file)
            ThrowFileError(QStringLiteral("无法创建文件"), path, std::error_code(errno, std::generic_category()));
        std::setvbuf(file, nullptr, _IONBF, 0);
        return std::unique_ptr<std::FILE, FileCloser>(file);
    }

    void WriteEntry(zip_t* archive, const PlannedEntry& entry, const fs::path& path, std::vector<char>& buffer)
    {
        const std::unique_ptr<zip_file_t, EntryCloser> source(zip_fopen_index(archive, entry.Index, 0));
        if (!source)
            throw ArchiveError(u"无法解压条目“" + entry.Name + u"”：" + ZipErrorText(*zip_get_error(archive)) + u'。');
        std::unique_ptr<std::FILE, FileCloser> target = OpenNew(path);
        for (;;) {
            const zip_int64_t read = zip_fread(source.get(), buffer.data(), buffer.size());
            if (read < 0)
                throw ArchiveError(u"无法解压条目“" + entry.Name + u"”：" + ZipErrorText(*zip_file_get_error(source.get())) + u'。');
            if (read == 0)
                break;
            if (std::fwrite(buffer.data(), 1, std::size_t(read), target.get()) != std::size_t(read))
                ThrowFileError(QStringLiteral("无法写入文件"), path, std::error_code(errno, std::generic_category()));
        }
        if (std::fclose(target.release()) != 0)
            ThrowFileError(QStringLiteral("无法写入文件"), path, std::error_code(errno, std::generic_category()));
    }

    // The entry is written beside its place and renamed over it only once its
    // checksum has passed, so a damaged entry never replaces a good file; the
    // rename also replaces a link in that place rather than writing through it.
    void ExtractFile(zip_t* archive, const PlannedEntry& entry, const fs::path& path, std::vector<char>& buffer)
    {
        // A short name of its own, so that a name near the system's limit still fits.
        const fs::path partial = path.parent_path() / (".zem-partial-" + std::to_string(entry.Index));
        try {
            WriteEntry(archive, entry, partial, buffer);
        } catch (...) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw;
        }
        std::error_code code;
        fs::rename(partial, path, code);
        if (code) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            ThrowFileError(QStringLiteral("无法替换文件"), path, code);
        }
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
    int code = 0;
    const std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(archivePath.toUtf8().constData(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString reason = ZipErrorText(error);
        zip_error_fini(&error);
        throw ArchiveError(u"无法打开压缩包“" + QFileInfo(archivePath).fileName() + u"”：" + reason + u'。');
    }

    const fs::path root = PathFromQString(targetDirectory);
    const std::vector<PlannedEntry> plan = PlanEntries(archive.get(), root);

    MakeFolders(root);
    std::vector<char> buffer(256 * 1024);
    for (const PlannedEntry& entry : plan) {
        const fs::path path = Join(root, entry.Segments);
        if (entry.IsDirectory) {
            MakeFolders(path);
            continue;
        }
        MakeFolders(path.parent_path());
        ExtractFile(archive.get(), entry, path, buffer);
    }
}

}
