/*
 * Deletes trees depth first, removing each link itself and never what it points to.
 */
#include "platform/FileTree.h"

#include <system_error>

namespace Platform {

bool IsLink(const std::filesystem::path& place) noexcept
{
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(place, error));
}

void RemoveTree(const std::filesystem::path& folder)
{
    if (!IsLink(folder)) {
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
            // IsLink comes first because is_directory follows links, so a link to a folder would
            // otherwise be entered.
            if (!IsLink(entry.path()) && entry.is_directory())
                RemoveTree(entry.path());
            else
                std::filesystem::remove(entry.path());
        }
    }
    std::filesystem::remove(folder);
}

}
