#include "platform/FileManager.h"

#include <windows.h>

#include <shellapi.h>

#include <system_error>

namespace Platform {

namespace {

    // A Windows path holds no quote, so quoting it is enough to keep
    // explorer from splitting it at blanks or commas.
    void StartExplorer(const std::wstring& parameters)
    {
        const auto result
            = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL));
        if (result <= 32) {
            const DWORD error = GetLastError();
            throw std::system_error(
                static_cast<int>(error != 0 ? error : ERROR_FILE_NOT_FOUND), std::system_category(), "cannot start explorer.exe");
        }
    }

}

void OpenFolderInFileManager(const std::filesystem::path& folder)
{
    StartExplorer(L"\"" + std::filesystem::absolute(folder).make_preferred().native() + L"\"");
}

// Explorer is started and not waited for, so a showing is settled at once.
bool ItemShowing::Advance()
{
    return true;
}

ItemShowing ShowInFileManager(const std::filesystem::path& item)
{
    StartExplorer(L"/select,\"" + std::filesystem::absolute(item).make_preferred().native() + L"\"");
    return ItemShowing();
}

}
