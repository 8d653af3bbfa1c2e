/*
 * Fetches the executable's module path into a wide buffer, doubling it while the path fills it.
 */
#include "platform/ExecutablePath.h"

#include <windows.h>

#include <vector>

namespace Platform {

std::optional<std::filesystem::path> OwnExecutablePath()
{
    // GetModuleFileNameW truncates silently; grow the buffer until the path fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::nullopt;
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        // Doubling from 260 reaches 33280, past the longest path the system allows, so a buffer
        // still filled there gives none.
        if (buffer.size() >= 32768)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

}
