#pragma once

#include <filesystem>
#include <optional>

namespace Platform {

// The full path of the running executable, or none when the system cannot tell.
std::optional<std::filesystem::path> OwnExecutablePath();

}
