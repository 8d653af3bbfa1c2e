#pragma once

#include <filesystem>

namespace Platform {

// The form of a path that every file function takes whatever its length. On
// Windows that is the absolute, extended form ("\\?\C:\...", "\\?\UNC\..."),
// which lifts the 260-character limit; elsewhere the path as it is.
std::filesystem::path LongPath(const std::filesystem::path& path);

}
