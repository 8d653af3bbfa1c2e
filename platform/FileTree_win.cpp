#include "platform/FileTree.h"
#include "platform/LongPath.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

namespace Platform {

namespace {

    [[noreturn]] void ThrowFor(const std::filesystem::path& path, DWORD error)
    {
        throw std::filesystem::filesystem_error("cannot delete", path, std::error_code(static_cast<int>(error), std::system_category()));
    }

    // The extended form lifts the 260-character limit on the way down a deep tree.
    std::wstring Extended(const std::filesystem::path& path)
    {
        return LongPath(path).native();
    }

    struct Entry {
        std::filesystem::path Path;
        DWORD Attributes;
    };

    std::vector<Entry> Entries(const std::filesystem::path& folder)
    {
        std::vector<Entry> entries;
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileExW(
            (Extended(folder) + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find == INVALID_HANDLE_VALUE)
            ThrowFor(folder, GetLastError());
        do {
            const std::wstring name = data.cFileName;
            if (name != L"." && name != L"..")
                entries.push_back({ folder / name, data.dwFileAttributes });
        } while (FindNextFileW(find, &data));
        const DWORD error = GetLastError();
        FindClose(find);
        if (error != ERROR_NO_MORE_FILES)
            ThrowFor(folder, error);
        return entries;
    }

    // A link is removed as what it is (a folder link with RemoveDirectoryW),
    // never entered. A read-only file goes like any other, as it does where
    // only the folder's permissions matter.
    void RemoveEntry(const Entry& entry)
    {
        const std::wstring path = Extended(entry.Path);
        if (entry.Attributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!(entry.Attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                for (const Entry& child : Entries(entry.Path))
                    RemoveEntry(child);
            }
            if (!RemoveDirectoryW(path.c_str()))
                ThrowFor(entry.Path, GetLastError());
            return;
        }
        if (entry.Attributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(path.c_str(), entry.Attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!DeleteFileW(path.c_str()))
            ThrowFor(entry.Path, GetLastError());
    }

}

// The standard library's symlink_status sees neither junctions nor the links
// that Wine shows for the host's own; the reparse attribute does. Its tag
// tells a link (a name surrogate) from a file that only lives elsewhere, such
// as a cloud placeholder; a tag left out (Wine leaves it 0) counts as a link.
bool IsLink(const std::filesystem::path& place) noexcept
{
    try {
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirstFileExW(Extended(place).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            return false;
        FindClose(find);
        return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && (data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0));
    } catch (...) {
        return false;
    }
}

void RemoveTree(const std::filesystem::path& folder)
{
    const DWORD attributes = GetFileAttributesW(Extended(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        ThrowFor(folder, GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        ThrowFor(folder, ERROR_DIRECTORY);
    RemoveEntry({ folder, attributes });
}

}
