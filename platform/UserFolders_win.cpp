/*
 * Asks the shell for the local application data folder and returns it, or none when the call
 * fails; the returned buffer is freed either way.
 */
#include "platform/UserFolders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace Platform {

std::optional<std::filesystem::path> LocalApplicationDataFolder()
{
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::filesystem::path> path;
    if (SUCCEEDED(result) && folder)
        path = std::filesystem::path(folder);
    CoTaskMemFree(folder);
    return path;
}

}
