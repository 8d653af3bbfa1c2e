#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

// Everything below a folder as the install tests compare it: each path with
// its kind and content (a file's bytes, a link's target) and, for files and
// folders, its identity, so that one put back shows as the very same.
struct SnapshotEntry {
    std::string Kind;
    std::string Content;
    bool operator==(const SnapshotEntry&) const = default;
};
using Snapshot = std::map<std::string, SnapshotEntry>;

inline void PrintTo(const SnapshotEntry& entry, std::ostream* out)
{
    *out << entry.Kind << ' ' << entry.Content.substr(0, 60);
}

inline std::filesystem::path FsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

inline Snapshot TakeSnapshot(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    Snapshot snapshot;
    std::error_code code;
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        struct stat info { };
        ::lstat(it->path().c_str(), &info);
        if (it->is_symlink()) {
            snapshot[relative] = { "link", fs::read_symlink(it->path()).string() };
        } else if (it->is_directory()) {
            snapshot[relative] = { "folder", std::to_string(info.st_ino) };
        } else {
            QFile file(QString::fromStdU16String(it->path().u16string()));
            file.open(QIODevice::ReadOnly);
            snapshot[relative] = { "file", file.readAll().toStdString() + " @" + std::to_string(info.st_ino) };
        }
    }
    return snapshot;
}

// When a folder's own list of names last changed.
inline std::string ChangeTime(const std::filesystem::path& folder)
{
    struct stat info { };
    ::lstat(folder.c_str(), &info);
    return std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec);
}

// The bytes of a file, or of none.
inline QByteArray ReadBytes(const std::filesystem::path& path)
{
    QFile file(QString::fromStdU16String(path.u16string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteBytes(const std::filesystem::path& path, const QByteArray& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    QFile file(QString::fromStdU16String(path.u16string()));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The names directly in a folder, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code code;
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
