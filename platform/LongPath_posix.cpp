/*
 * POSIX paths need no long form, so they pass through unchanged.
 */
#include "platform/LongPath.h"

namespace Platform {

std::filesystem::path LongPath(const std::filesystem::path& path)
{
    return path;
}

}
