#pragma once

#include <filesystem>

namespace Platform {

// Deletes the folder and everything in it. Links (symbolic links, and
// junctions on Windows), the folder itself included, are removed and never
// followed. Stops at the first entry that cannot be deleted and throws
// std::filesystem::filesystem_error naming it.
void RemoveTree(const std::filesystem::path& folder);

}
