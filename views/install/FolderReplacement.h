#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace ZEMClient::Views {

// ".temp_" and a new GUID in 32 lower-case hexadecimal digits: the name of a
// folder that holds an installation or a replacement while it is under way.
QString NewTemporaryFolderName();

// Moves one folder to a new place; throws FileSystemError.
using FolderMove = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// A rename on the same disk, which is what a mod folder and its temporary
// folder always share.
void MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts source in the place of target without ever losing target: an existing
// target is first moved into the new folder aside (one level down, so that a
// listing of target's folder never takes the old copy for a live one), and
// moved back when the source cannot be moved in. Once the source is in place
// the swap has succeeded: aside is deleted (links in it removed, never
// followed), and a failure of that deletion is only logged. Throws
// FileSystemError when the swap itself fails.
void ReplaceFolder(const std::filesystem::path& source, const std::filesystem::path& target, const std::filesystem::path& aside,
    const FolderMove& move = MoveFolder);

// Deletes a folder with everything in it, links removed and never followed;
// throws FileSystemError naming what could not be deleted.
void DeleteFolder(const std::filesystem::path& folder);

}
