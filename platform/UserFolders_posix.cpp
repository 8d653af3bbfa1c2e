#include "platform/UserFolders.h"

#include <cstdlib>

namespace Platform {

std::optional<std::filesystem::path> LocalApplicationDataFolder()
{
    // As the XDG base directory rules say, a relative XDG_DATA_HOME is invalid and ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        std::filesystem::path path(data);
        if (path.is_absolute())
            return path;
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share";
    return std::nullopt;
}

}
