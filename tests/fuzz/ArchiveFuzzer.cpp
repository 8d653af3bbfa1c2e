// Archive extraction into a folder that already holds a file. The input is
// either an archive's bytes as they are (it starts with "PK"), or entries
// (names, contents, links, folders, stored or deflated) that the target
// builds into a real archive. Whatever happens, nothing is written outside
// the target folder; an archive that the check refuses (an unsafe name or a
// link among them) changes nothing in the target; after a success the target
// holds what it held and exactly the archive's entries, every file its bytes
// (the last entry of a name wins); and after a failure every file in the
// target is one whole entry of that name or what the target held, never a
// part or a file of the extraction's own.
//
// Everything happens in a memory-backed folder (/dev/shm where there is one),
// set up once for the whole run.
#include "FuzzSupport.h"

#include "platform/CodePage.h"
#include "platform/FileTree.h"
#include "service/Errors.h"
#include "views/install/ZipExtraction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace ZEMClient;
namespace fs = std::filesystem;

struct Entry {
    QByteArray Name;
    QByteArray Data;
    enum { File, Folder, Link } Kind = File;
    bool Deflated = false;
};

void Append(std::string& out, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// The entry's data deflated with a small window: zlib's default set-up costs
// more than all the rest of an input.
std::string Deflate(const QByteArray& data)
{
    z_stream stream {};
    FUZZ_REQUIRE(deflateInit2(&stream, 6, Z_DEFLATED, -9, 1, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    FUZZ_REQUIRE(deflate(&stream, Z_FINISH) == Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The entries as a ZIP archive, written here rather than by libzip, which
// refuses empty and repeated names and deflates with a costly set-up. Folder
// names end in a slash, as every tool writes them; links carry the Unix link
// mode, as Info-ZIP stores them.
std::string ArchiveBytes(const std::vector<Entry>& entries)
{
    std::string local;
    std::string directory;
    for (const Entry& entry : entries) {
        QByteArray name = entry.Name;
        if (entry.Kind == Entry::Folder && !name.endsWith('/'))
            name += '/';
        const QByteArray& data = entry.Kind == Entry::Folder ? QByteArray() : entry.Data;
        const std::string stored = entry.Deflated ? Deflate(data) : data.toStdString();
        const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        const std::uint32_t offset = std::uint32_t(local.size());
        const auto common = [&](std::string& out) {
            Append(out, 20, 2);
            Append(out, 0, 2);
            Append(out, entry.Deflated ? 8 : 0, 2);
            Append(out, 0, 4);
            Append(out, crc, 4);
            Append(out, std::uint32_t(stored.size()), 4);
            Append(out, std::uint32_t(data.size()), 4);
            Append(out, std::uint32_t(name.size()), 2);
            Append(out, 0, 2);
        };
        local += "PK\x03\x04";
        common(local);
        local.append(name.constData(), std::size_t(name.size()));
        local += stored;
        directory += "PK\x01\x02";
        Append(directory, 0x031E, 2);
        common(directory);
        Append(directory, 0, 2);
        Append(directory, 0, 2);
        Append(directory, 0, 2);
        const std::uint32_t mode = entry.Kind == Entry::Link ? 0120777 : entry.Kind == Entry::Folder ? 040755 : 0100644;
        Append(directory, mode << 16, 4);
        Append(directory, offset, 4);
        directory.append(name.constData(), std::size_t(name.size()));
    }
    std::string end = "PK\x05\x06";
    Append(end, 0, 4);
    Append(end, std::uint32_t(entries.size()), 2);
    Append(end, std::uint32_t(entries.size()), 2);
    Append(end, std::uint32_t(directory.size()), 4);
    Append(end, std::uint32_t(local.size()), 4);
    Append(end, 0, 2);
    return local + directory + end;
}

std::string ReadFile(const fs::path& path)
{
    std::string bytes;
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return bytes;
    char buffer[16384];
    for (ssize_t got = 0; (got = ::read(file, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, std::size_t(got));
    ::close(file);
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_REQUIRE(file >= 0);
    FUZZ_REQUIRE(::write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size()));
    ::close(file);
}

// What a folder holds, by path relative to it ("a/b"): the bytes of each
// file, none for a folder, and a mark for anything else (a link).
struct Node {
    enum { File, Folder, Other } Kind;
    std::string Bytes;
    bool operator==(const Node&) const = default;
};

std::map<QString, Node> Listing(const fs::path& folder)
{
    std::map<QString, Node> listing;
    std::error_code code;
    if (!fs::exists(fs::symlink_status(folder, code)))
        return listing;
    for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const QString name = QString::fromStdU16String(it->path().lexically_relative(folder).generic_u16string());
        const fs::file_status status = it->symlink_status(code);
        if (fs::is_regular_file(status))
            listing[name] = { Node::File, ReadFile(it->path()) };
        else if (fs::is_directory(status))
            listing[name] = { Node::Folder, {} };
        else
            listing[name] = { Node::Other, {} };
    }
    FUZZ_REQUIRE(!code);
    return listing;
}

// The archive as an independent reader sees it: where each entry lands, and
// for files their bytes.
class ArchiveView {
public:
    explicit ArchiveView(const fs::path& path)
    {
        int error = 0;
        m_archive.reset(zip_open(path.c_str(), ZIP_RDONLY, &error));
        if (!m_archive)
            return;
        const zip_int64_t count = zip_get_num_entries(m_archive.get(), 0);
        // Names without the UTF-8 flag (those that libzip reads otherwise
        // when told to follow the format strictly) are UTF-8 only when all of
        // them are; else all are in the code page.
        std::vector<std::optional<QByteArray>> raw;
        std::vector<QByteArray> strict;
        bool utf8 = true;
        for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
            const char* rawName = zip_get_name(m_archive.get(), index, ZIP_FL_ENC_RAW);
            raw.push_back(rawName ? std::optional<QByteArray>(rawName) : std::nullopt);
            const char* strictName = zip_get_name(m_archive.get(), index, ZIP_FL_ENC_STRICT);
            strict.push_back(strictName ? QByteArray(strictName) : QByteArray());
            if (raw.back() && *raw.back() != strict.back())
                utf8 = utf8 && IsUtf8Text(*raw.back());
        }
        for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
            if (!raw[index])
                continue;
            const QByteArray& bytes = *raw[index];
            const QString name = utf8 || bytes == strict[index] ? QString::fromUtf8(bytes)
                                                                : QString::fromStdString(Platform::OemText(bytes.toStdString()));
            const std::optional<QStringList> segments = Views::EntryPathSegments(name);
            if (!segments) {
                m_unsafeName = true;
                continue;
            }
            for (qsizetype i = 1; i < segments->size(); ++i)
                m_folders.insert(segments->first(i).join(u'/'));
            if (segments->isEmpty())
                continue;
            const QString path = segments->join(u'/');
            if (IsFolder(index, name))
                m_folders.insert(path);
            else
                m_files[path].push_back(index);
        }
    }

    bool Opened() const { return m_archive != nullptr; }
    // Whether a name, read as this view reads it, is one to refuse.
    bool HasUnsafeName() const { return m_unsafeName; }

    // The layout that a whole extraction over `before` leaves.
    std::map<QString, Node> Expected(const std::map<QString, Node>& before)
    {
        std::map<QString, Node> expected = before;
        for (const QString& folder : m_folders)
            expected[folder] = { Node::Folder, {} };
        for (const auto& [path, indices] : m_files) {
            const std::optional<std::string> bytes = Bytes(indices.back());
            FUZZ_REQUIRE(bytes.has_value());
            expected[path] = { Node::File, *bytes };
        }
        return expected;
    }

    // Whether the node could be what one entry of that path left.
    bool IsWholeEntry(const QString& path, const Node& node)
    {
        if (node.Kind == Node::Folder)
            return m_folders.contains(path);
        if (node.Kind != Node::File || !m_files.contains(path))
            return false;
        for (const zip_uint64_t index : m_files[path])
            if (Bytes(index) == node.Bytes)
                return true;
        return false;
    }

private:
    struct Closer {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };

    // Whether a name in a code page could pass for UTF-8: it round-trips,
    // and holds no control character but the blanks.
    static bool IsUtf8Text(const QByteArray& bytes)
    {
        for (const char c : bytes)
            if (static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\r' && c != '\n')
                return false;
        return QString::fromUtf8(bytes).toUtf8() == bytes;
    }

    // The Unix mode names a folder only for an entry without data.
    bool IsFolder(zip_uint64_t index, const QString& name) const
    {
        if (name.endsWith(u'/') || name.endsWith(u'\\'))
            return true;
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_stat_t stat;
        zip_stat_init(&stat);
        return zip_file_get_external_attributes(m_archive.get(), index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX
            && ((attributes >> 16) & 0170000) == 0040000 && zip_stat_index(m_archive.get(), index, 0, &stat) == 0
            && (stat.valid & ZIP_STAT_SIZE) && stat.size == 0;
    }

    // The entry's bytes, none when it cannot be read whole within what it
    // declares (no extraction can have written it then).
    std::optional<std::string> Bytes(zip_uint64_t index)
    {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            return std::nullopt;
        zip_file_t* file = zip_fopen_index(m_archive.get(), index, 0);
        if (!file)
            return std::nullopt;
        std::string bytes;
        char buffer[65536];
        zip_int64_t read = 0;
        while ((read = zip_fread(file, buffer, sizeof buffer)) > 0 && bytes.size() <= stat.size)
            bytes.append(buffer, std::size_t(read));
        zip_fclose(file);
        if (read < 0 || bytes.size() > stat.size)
            return std::nullopt;
        return bytes;
    }

    std::unique_ptr<zip_t, Closer> m_archive;
    std::set<QString> m_folders;
    std::map<QString, std::vector<zip_uint64_t>> m_files;
    bool m_unsafeName = false;
};

fs::path MemoryFolder()
{
    const char* shm = "/dev/shm";
    const fs::path base = access(shm, W_OK) == 0 ? fs::path(shm) : fs::temp_directory_path();
    std::string pattern = (base / "zem-fuzz-archive-XXXXXX").string();
    FUZZ_REQUIRE(mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

struct Workspace {
    fs::path Root = MemoryFolder();
    fs::path Outside = Root / "outside";
    fs::path Keep = Outside / "keep.txt";
    fs::path Archive = Outside / "archive.zip";
    fs::path Target = Outside / "inner" / "target";

    Workspace()
    {
        fs::create_directories(Outside / "inner");
        WriteFile(Keep, "kept");
    }

    // The target as an installed mod or loader folder is: not empty.
    void FillTarget() const
    {
        fs::create_directories(Target / "held");
        WriteFile(Target / "held" / "a", "held before");
    }
    ~Workspace()
    {
        try {
            Platform::RemoveTree(Root);
        } catch (...) {
        }
    }

    static Workspace& Instance()
    {
        static Workspace workspace;
        return workspace;
    }
};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Workspace& space = Workspace::Instance();

    Fuzz::Input input(data, size);
    const bool raw = size >= 2 && data[0] == 'P' && data[1] == 'K';
    std::vector<Entry> entries;
    if (raw) {
        WriteFile(space.Archive, input.TakeRest().toStdString());
    } else {
        while (input.Size() > 0 && entries.size() < 16) {
            Entry entry;
            const std::uint8_t kind = input.TakeByte();
            entry.Kind = kind % 8 == 0 ? Entry::Link : kind % 8 == 1 ? Entry::Folder : Entry::File;
            entry.Deflated = (kind & 8) != 0;
            entry.Name = input.TakeUntil('\0');
            entry.Data = input.TakeUntil('\0');
            entries.push_back(entry);
        }
        WriteFile(space.Archive, ArchiveBytes(entries));
    }

    const std::string archiveBytes = ReadFile(space.Archive);
    space.FillTarget();
    const std::map<QString, Node> before = Listing(space.Target);
    const QString archivePath = QString::fromStdU16String(space.Archive.u16string());
    const QString targetPath = QString::fromStdU16String(space.Target.u16string());
    bool refused = false;
    try {
        Views::CheckZipArchive(archivePath, targetPath);
    } catch (const Failure& e) {
        refused = true;
        FUZZ_REQUIRE(!e.Message().isEmpty());
    }
    bool extracted = true;
    try {
        Views::ExtractZipToDirectory(archivePath, targetPath);
    } catch (const Failure& e) {
        extracted = false;
        FUZZ_REQUIRE(!e.Message().isEmpty());
    }
    FUZZ_REQUIRE(!(refused && extracted));

    // Outside the target, everything is as it was.
    std::map<QString, Node> outside = Listing(space.Root);
    std::erase_if(
        outside, [](const auto& item) { return item.first == u"outside/inner/target" || item.first.startsWith(u"outside/inner/target/"); });
    const std::map<QString, Node> outsideBefore {
        { QStringLiteral("outside"), { Node::Folder, {} } },
        { QStringLiteral("outside/archive.zip"), { Node::File, archiveBytes } },
        { QStringLiteral("outside/inner"), { Node::Folder, {} } },
        { QStringLiteral("outside/keep.txt"), { Node::File, "kept" } },
    };
    FUZZ_REQUIRE(outside == outsideBefore);

    // libzip chooses among several end records by how their first entries
    // look, where the installation takes the last one, as other readers do;
    // for an archive that holds more than one, libzip tells nothing of what
    // the installation should make of it.
    std::size_t endRecords = 0;
    for (std::size_t at = archiveBytes.find("PK\x05\x06"); at != std::string::npos; at = archiveBytes.find("PK\x05\x06", at + 1))
        ++endRecords;
    const bool libzipTells = endRecords <= 1;
    ArchiveView view(space.Archive);
    if (!raw && view.Opened() && libzipTells) {
        // The names are read as the whole archive's names say, so as the
        // view reads them.
        bool unsafe = view.HasUnsafeName();
        for (const Entry& entry : entries)
            unsafe = unsafe || entry.Kind == Entry::Link;
        if (unsafe)
            FUZZ_REQUIRE(refused);
    }

    const std::map<QString, Node> target = Listing(space.Target);
    if (refused || (libzipTells && !view.Opened())) {
        FUZZ_REQUIRE(target == before);
    } else if (libzipTells && extracted) {
        FUZZ_REQUIRE(target == view.Expected(before));
    } else if (libzipTells) {
        for (const auto& [path, node] : target) {
            const auto held = before.find(path);
            FUZZ_REQUIRE((held != before.end() && held->second == node) || view.IsWholeEntry(path, node));
        }
    }

    Platform::RemoveTree(space.Target);
    return 0;
}
