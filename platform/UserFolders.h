#pragma once

#include <filesystem>
#include <optional>

namespace Platform {

// The user's folder for local application data: %LOCALAPPDATA% on Windows,
// $XDG_DATA_HOME (else ~/.local/share) elsewhere. None when the system has none.
std::optional<std::filesystem::path> LocalApplicationDataFolder();

}
