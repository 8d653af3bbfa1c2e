/*
 * Tests the Windows file manager calls against real explorer processes. After each call,
 * ExplorerStartedWith scans process snapshots for an explorer whose command line ends in the
 * expected parameters, reading each command line out of that process's memory, and keeps its id.
 * The fixture's destructor ends every explorer kept this way. Showing a file expects /select,
 * followed by the quoted path, and opening a folder expects the quoted path alone.
 */
#include "platform/FileManager.h"

#include "ChildPrograms.h"

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

using ZEMClient::Testing::TempFolder;

namespace {

std::string ToUtf8(const std::wstring& text)
{
    // Converting through path's u8string gives UTF-8 bytes, which are copied into a plain string
    // for gtest's messages.
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

// Ids of every running process whose image name is explorer.exe, compared without case; the set is
// empty if no snapshot could be taken.
std::set<DWORD> ExplorerProcesses()
{
    std::set<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry {};
    // dwSize must be set before Process32FirstW, and the loop ends when no further entry can be
    // read.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (CompareStringOrdinal(entry.szExeFile, -1, L"explorer.exe", -1, TRUE) == CSTR_EQUAL)
            ids.insert(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

// Another process's command line, read from its process parameters (x64
// layout: the PEB's ProcessParameters at 0x20, their CommandLine at 0x70).
std::wstring CommandLine(DWORD id)
{
    struct BasicInformation {
        LONG_PTR ExitStatus;
        PVOID PebBaseAddress;
        ULONG_PTR Rest[4];
    };
    // Length counts bytes, not wide characters.
    struct Text {
        USHORT Length;
        USHORT MaximumLength;
        PWSTR Buffer;
    };
    using Query = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const auto query
        = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    // A process that cannot be opened reads as "<not readable>", so the caller sees no match
    // instead of an error.
    if (!query || !process)
        return L"<not readable>";
    std::wstring line = L"<not readable>";
    BasicInformation basic {};
    PVOID parameters = nullptr;
    Text text {};
    // Class 0 asks for basic information, whose second field is the PEB address; each read follows
    // a pointer in the other process, and any failed step keeps the placeholder.
    if (query(process, 0, &basic, sizeof(basic), nullptr) == 0
        && ReadProcessMemory(process, static_cast<BYTE*>(basic.PebBaseAddress) + 0x20, &parameters, sizeof(parameters), nullptr)
        && ReadProcessMemory(process, static_cast<BYTE*>(parameters) + 0x70, &text, sizeof(text), nullptr)) {
        // Length is in bytes, so a 40-byte command line gives 20 wide characters.
        std::wstring read(text.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(process, text.Buffer, read.data(), text.Length, nullptr))
            line = read;
    }
    CloseHandle(process);
    return line;
}

// The shell starts explorer and returns; explorer stays running, so each
// test ends the one that it started. Tests may run side by side, so each
// knows its explorer by the parameters it was started with.
class FileManagerWindows : public ::testing::Test {
protected:
    // Terminates each explorer this test matched and waits up to 10 seconds for it to end;
    // explorers it never matched are left running.
    ~FileManagerWindows() override
    {
        for (const DWORD id : m_ours) {
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
                TerminateProcess(process, 0);
                WaitForSingleObject(process, 10000);
                CloseHandle(process);
            }
        }
    }

    // Waits (at most 30 seconds) for an explorer whose command line ends in
    // the parameters; whether one came.
    bool ExplorerStartedWith(const std::wstring& parameters)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const DWORD id : ExplorerProcesses()) {
                const std::wstring line = CommandLine(id);
                m_seen.insert(line);
                // The parameters must follow a space, so they match a whole argument and not the
                // tail of a longer one; m_seen keeps every line read, for the failure message.
                if (line.ends_with(L" " + parameters)) {
                    // Only the first match is kept and ended later by the destructor.
                    m_ours.insert(id);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string Seen() const
    {
        std::string seen;
        for (const std::wstring& line : m_seen)
            seen += "\n  " + ToUtf8(line);
        return seen;
    }

    // Paths under this folder are what tell this test's explorer apart from those of other tests.
    TempFolder m_temp { "explorer" };
    std::set<DWORD> m_ours;
    std::set<std::wstring> m_seen;
};

TEST_F(FileManagerWindows, ShowingAFileStartsExplorerWithTheFileSelected)
{
    const std::filesystem::path file = m_temp.Path() / L"Downloads \u4E0B\u8F7D, 1" / L"mod \u6A21\u7EC4.zip";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "zip";

    Platform::ItemShowing showing;
    // Assigning inside ASSERT_NO_THROW is why the showing is default-constructed above.
    ASSERT_NO_THROW(showing = Platform::ShowInFileManager(file));
    // Explorer is not waited for: the showing is settled at once.
    EXPECT_TRUE(showing.Advance());
    // make_preferred turns forward slashes into backslashes, so C:/t/a.zip is expected as
    // /select,"C:\t\a.zip".
    const std::wstring expected = L"/select,\"" + std::filesystem::path(file).make_preferred().native() + L"\"";
    EXPECT_TRUE(ExplorerStartedWith(expected)) << "no explorer started with " << ToUtf8(expected) << "; seen:" << Seen();
}

TEST_F(FileManagerWindows, OpeningAFolderStartsExplorerOnIt)
{
    const std::filesystem::path folder = m_temp.Path() / L"pml \u6A21\u7EC4";
    std::filesystem::create_directories(folder);

    ASSERT_NO_THROW(Platform::OpenFolderInFileManager(folder));
    // A folder is passed as the quoted path alone, with no /select.
    const std::wstring expected = L"\"" + std::filesystem::path(folder).make_preferred().native() + L"\"";
    EXPECT_TRUE(ExplorerStartedWith(expected)) << "no explorer started with " << ToUtf8(expected) << "; seen:" << Seen();
}

}
