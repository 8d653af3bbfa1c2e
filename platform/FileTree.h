#pragma once

#include <filesystem>

namespace Platform {

// Deletes the folder and everything in it. Links (symbolic links, and
// junctions on Windows), the folder itself included, are removed and never
// followed. Stops at the first entry that cannot be deleted and throws
// std::filesystem::filesystem_error naming it.
void RemoveTree(const std::filesystem::path& folder);

// Whether the place itself is a link to somewhere else: a symbolic link, or on
// Windows any reparse point that stands for another name (junctions and
// symbolic links, also those a compatibility layer shows for the host's links).
// False for a missing place and for one that cannot be asked.
bool IsLink(const std::filesystem::path& place) noexcept;

}
