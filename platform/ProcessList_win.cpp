/*
 * Answers questions about processes from a Toolhelp snapshot of all processes. IsProcessRunning
 * compares each entry's executable name with the wanted one, after both lose their folder and
 * extension, ignoring case. IsProcessInTree first maps each process to its parent id. It then
 * walks upward from the process, accepting a parent only while it can still be opened and was
 * created no later than its child, until it reaches the root.
 */
#include "platform/ProcessList.h"

#include "platform/WideText.h"

#include <windows.h>

#include <tlhelp32.h>

#include <map>
#include <optional>
#include <string>

namespace Platform {

namespace {

    // The name without folder and extension.
    std::wstring Key(std::wstring name)
    {
        if (const size_t slash = name.find_last_of(L"/\\"); slash != std::wstring::npos)
            name.erase(0, slash + 1);
        // Only the last dot is cut, so "C:\Tools\app.tar.exe" gives "app.tar". A leading dot, as
        // in ".cfg", keeps the whole name.
        if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos && dot != 0)
            name.resize(dot);
        return name;
    }

    bool SameName(const std::wstring& a, const std::wstring& b)
    {
        // Compares ordinally, with no locale, and TRUE ignores case.
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    }

    // Closes the snapshot on every way out.
    class Snapshot {
    public:
        Snapshot()
            : m_handle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0))
        {
        }
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        ~Snapshot()
        {
            if (m_handle != INVALID_HANDLE_VALUE)
                CloseHandle(m_handle);
        }

        HANDLE Get() const { return m_handle; }

    private:
        HANDLE m_handle;
    };

    // When the process was created; none when it cannot be asked.
    std::optional<ULONGLONG> CreationTime(DWORD process)
    {
        HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
        if (!handle)
            return std::nullopt;
        FILETIME created {}, exited {}, kernel {}, user {};
        const BOOL known = GetProcessTimes(handle, &created, &exited, &kernel, &user);
        CloseHandle(handle);
        if (!known)
            return std::nullopt;
        // Joins the two FILETIME halves into one count of 100-ns ticks, so two creation times
        // compare as plain numbers.
        return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }

}

bool IsProcessInTree(std::uint32_t process, std::uint32_t root)
{
    if (process == root)
        return true;
    const Snapshot snapshot;
    if (snapshot.Get() == INVALID_HANDLE_VALUE)
        return false;
    // Built once, so the walk up reads parents from a single consistent snapshot.
    std::map<DWORD, DWORD> parents;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry))
        parents[entry.th32ProcessID] = entry.th32ParentProcessID;
    // Windows keeps the id of a parent that has ended, and may give that id
    // to a new process: a true parent was made before its child.
    DWORD child = process;
    std::optional<ULONGLONG> childCreated = CreationTime(child);
    // The walk stops, giving false, once a creation time cannot be read. The 256 bound only guards
    // against a loop.
    for (int depth = 0; depth < 256 && childCreated; ++depth) {
        const auto found = parents.find(child);
        // A missing entry, a self-parent or parent 0 ends the chain outside the tree.
        if (found == parents.end() || found->second == child || found->second == 0)
            return false;
        const DWORD parent = found->second;
        const std::optional<ULONGLONG> parentCreated = CreationTime(parent);
        // A parent created after its child holds a reused id, so the chain is broken there; equal
        // times still count.
        if (!parentCreated || *parentCreated > *childCreated)
            return false;
        if (parent == root)
            return true;
        child = parent;
        childCreated = parentCreated;
    }
    return false;
}

bool IsProcessRunning(std::string_view name)
{
    // A name that cannot be widened never matches.
    const std::optional<std::wstring> wide = Widen(std::string(name));
    if (!wide)
        return false;
    const std::wstring wanted = Key(*wide);
    if (wanted.empty())
        return false;
    const Snapshot snapshot;
    if (snapshot.Get() == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (SameName(Key(entry.szExeFile), wanted))
            return true;
    }
    return false;
}

}
