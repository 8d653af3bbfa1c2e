#include "platform/LongPath.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace Platform {

// The extended form takes every character literally, "." and ".." too, so
// the path is made whole by the system's own rules first (what a relative
// path or a drive-relative one is relative to). The standard library's
// absolute() is no help there: it puts the current drive before a UNC path
// and before a path that has the extended form already.
std::filesystem::path LongPath(const std::filesystem::path& path)
{
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\"))
        return text;
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    full.resize(GetFullPathNameW(text.c_str(), needed, full.data(), nullptr));
    if (full.empty())
        return path;
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\"))
        return full;
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}
