/*
 * Reads the executable's path from the /proc/self/exe link; any error or an empty result gives
 * none.
 */
#include "platform/ExecutablePath.h"

#include <system_error>

namespace Platform {

std::optional<std::filesystem::path> OwnExecutablePath()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return std::nullopt;
    return path;
}

}
