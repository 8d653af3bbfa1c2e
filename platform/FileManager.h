#pragma once

#include <filesystem>

namespace Platform {

// Opens the system's file manager on a folder. Throws std::system_error when
// the file manager cannot be started.
void OpenFolderInFileManager(const std::filesystem::path& folder);

// Opens the system's file manager on the folder that holds the item, with the
// item selected where the file manager offers that. Throws std::system_error
// when the file manager cannot be started.
void ShowInFileManager(const std::filesystem::path& item);

}
