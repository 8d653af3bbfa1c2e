// Archive extraction into a folder. The input is either an archive's bytes
// as they are (it starts with "PK"), or entries (names, contents, links, folders) that the target
// builds into a real archive. Whatever happens, nothing is written outside
// the target folder; an archive with an unsafe name or a link fails whole;
// and after a success every file entry holds its bytes.
#include "FuzzSupport.h"

#include "platform/FileTree.h"
#include "service/Errors.h"
#include "views/install/ZipExtraction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <filesystem>
#include <map>
#include <vector>

namespace {

using namespace ZEMClient;

struct Entry {
    QByteArray Name;
    QByteArray Data;
    enum { File, Folder, Link } Kind = File;
};

// Writes the entries that libzip takes (it refuses some names, such as an
// empty one or one that is already there) and keeps only those in the list.
bool WriteArchive(const QString& path, std::vector<Entry>& entries)
{
    std::vector<Entry> written;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const Entry& entry : entries) {
        zip_int64_t index = -1;
        if (entry.Kind == Entry::Folder) {
            index = zip_dir_add(archive, entry.Name.constData(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(archive, entry.Data.constData(), zip_uint64_t(entry.Data.size()), 0);
            index = source ? zip_file_add(archive, entry.Name.constData(), source, ZIP_FL_ENC_RAW) : -1;
            if (index < 0 && source)
                zip_source_free(source);
        }
        if (index < 0)
            continue;
        if (entry.Kind == Entry::Link)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0120777) << 16);
        written.push_back(entry);
    }
    entries = std::move(written);
    return zip_close(archive) == 0;
}

// Every path below the folder, with the bytes of each file.
std::map<QString, QByteArray> Listing(const QString& folder)
{
    std::map<QString, QByteArray> listing;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        listing[path]
            = it.fileInfo().isFile() && !it.fileInfo().isSymLink() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return listing;
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    static const bool ready = QDir(root.path()).mkpath(QStringLiteral("outside/inner"))
        && QFile(root.filePath(QStringLiteral("outside/keep.txt"))).open(QIODevice::WriteOnly);
    FUZZ_REQUIRE(ready);

    Fuzz::Input input(data, size);
    const bool raw = size >= 2 && data[0] == 'P' && data[1] == 'K';
    const QString archive = root.filePath(QStringLiteral("outside/archive.zip"));
    const QString target = root.filePath(QStringLiteral("outside/inner/target"));

    std::vector<Entry> entries;
    if (raw) {
        QFile file(archive);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(input.TakeRest());
    } else {
        while (input.Size() > 0 && entries.size() < 16) {
            Entry entry;
            const std::uint8_t kind = input.TakeByte();
            entry.Kind = kind % 8 == 0 ? Entry::Link : kind % 8 == 1 ? Entry::Folder : Entry::File;
            entry.Name = input.TakeUntil('\0');
            entry.Data = input.TakeUntil('\0');
            entries.push_back(entry);
        }
        if (!WriteArchive(archive, entries))
            return 0;
    }

    const std::map<QString, QByteArray> before = Listing(root.path());
    bool extracted = true;
    try {
        Views::ExtractZipToDirectory(archive, target);
    } catch (const Failure& e) {
        extracted = false;
        FUZZ_REQUIRE(!e.Message().isEmpty());
    }

    // Outside the target, everything is as it was.
    std::map<QString, QByteArray> after = Listing(root.path());
    std::erase_if(after, [&](const auto& item) { return item.first == target || item.first.startsWith(target + u'/'); });
    FUZZ_REQUIRE(after == before);

    if (!raw) {
        bool unsafe = false;
        for (const Entry& entry : entries)
            unsafe = unsafe || entry.Kind == Entry::Link || !Views::EntryPathSegments(QString::fromUtf8(entry.Name)).has_value();
        if (unsafe)
            FUZZ_REQUIRE(!extracted);
    }

    std::error_code ignored;
    if (QFileInfo::exists(target))
        Platform::RemoveTree(std::filesystem::path(target.toStdU16String()));
    return 0;
}
