#pragma once

#include <QString>

#include <optional>

// How Steam's folder paths are written and taken apart. The rules depend only
// on the system's path style, so the Windows form can be checked anywhere.
namespace SteamPathHelper {

enum class PathStyle {
    Windows, // backslash; a slash is accepted and turned into one
    Posix, // slash; a backslash, as Steam for Linux writes some paths, is turned into one
};

#ifdef Q_OS_WIN
inline constexpr PathStyle NativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle NativePathStyle = PathStyle::Posix;
#endif

QChar Separator(PathStyle style);

// The foreign separator made native, white space trimmed at both ends, then
// every double quote at both ends removed (a registry value may hold a quoted
// command path).
QString NormalizePathText(const QString& path, PathStyle style);

// One separator between the parts, unless the left part already ends in one.
QString JoinPath(const QString& left, const QString& right, PathStyle style);

// Windows drops every trailing backslash, so a drive root "D:\" becomes "D:",
// which joining turns back into "D:\...". A POSIX root stays "/".
QString RemoveTrailingSeparators(const QString& path, PathStyle style);

// The folder that holds the last segment of the path; none for a root, which
// has no parent, and the empty text for a bare name.
std::optional<QString> ParentFolder(const QString& path, PathStyle style);

// The path made absolute against the process's current folder, "." and ".."
// resolved, in the system's own way. An unusable path is returned unchanged.
QString FullPath(const QString& path);

// Existence tests; any error counts as "does not exist".
bool FolderExists(const QString& path);
bool FileExists(const QString& path);

}
