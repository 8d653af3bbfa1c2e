#pragma once

#include <filesystem>
#include <functional>

namespace ZEMClient::Views {

// Moves one folder to a new place; throws FileSystemError.
using FolderMove = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// A rename on the same disk, which is what a mod folder and its temporary
// folder always share.
void MoveFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts source in the place of target without ever losing target: an existing
// target is first moved aside to backup, and moved back when the source
// cannot be moved in. Only once the source is in place is the old folder
// deleted (links in it removed, never followed). Throws FileSystemError.
void ReplaceFolder(const std::filesystem::path& source, const std::filesystem::path& target, const std::filesystem::path& backup,
    const FolderMove& move = MoveFolder);

// Deletes a folder with everything in it, links removed and never followed;
// throws FileSystemError naming what could not be deleted.
void DeleteFolder(const std::filesystem::path& folder);

}
