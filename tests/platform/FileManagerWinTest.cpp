#include "platform/FileManager.h"

#include "ChildPrograms.h"

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

using ZEMClient::Testing::TempFolder;

namespace {

std::string ToUtf8(const std::wstring& text)
{
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::set<DWORD> ExplorerProcesses()
{
    std::set<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    PROCESSENTRY32W entry {};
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
    struct Text {
        USHORT Length;
        USHORT MaximumLength;
        PWSTR Buffer;
    };
    using Query = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const auto query
        = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (!query || !process)
        return L"<not readable>";
    std::wstring line = L"<not readable>";
    BasicInformation basic {};
    PVOID parameters = nullptr;
    Text text {};
    if (query(process, 0, &basic, sizeof(basic), nullptr) == 0
        && ReadProcessMemory(process, static_cast<BYTE*>(basic.PebBaseAddress) + 0x20, &parameters, sizeof(parameters), nullptr)
        && ReadProcessMemory(process, static_cast<BYTE*>(parameters) + 0x70, &text, sizeof(text), nullptr)) {
        std::wstring read(text.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(process, text.Buffer, read.data(), text.Length, nullptr))
            line = read;
    }
    CloseHandle(process);
    return line;
}

// The shell starts explorer and returns; explorer stays running, so each
// test ends the ones that it started.
class FileManagerWindows : public ::testing::Test {
protected:
    FileManagerWindows()
        : m_before(ExplorerProcesses())
    {
    }
    ~FileManagerWindows() override
    {
        for (const DWORD id : ExplorerProcesses()) {
            if (m_before.contains(id))
                continue;
            if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
                TerminateProcess(process, 0);
                WaitForSingleObject(process, 10000);
                CloseHandle(process);
            }
        }
    }

    // The command lines of the explorers that were not running before the
    // test, once at least one has appeared (or the limit has passed).
    std::vector<std::wstring> NewExplorerCommandLines()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::wstring> lines;
        while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const DWORD id : ExplorerProcesses()) {
                if (!m_before.contains(id))
                    lines.push_back(CommandLine(id));
            }
            if (lines.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    TempFolder m_temp { "explorer" };
    std::set<DWORD> m_before;
};

TEST_F(FileManagerWindows, ShowingAFileStartsExplorer)
{
    const std::filesystem::path folder = m_temp.Path() / L"Downloads \u4E0B\u8F7D, 1";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / L"mod \u6A21\u7EC4.zip") << "zip";

    ASSERT_NO_THROW(Platform::ShowInFileManager(folder / L"mod \u6A21\u7EC4.zip"));
    const std::vector<std::wstring> lines = NewExplorerCommandLines();
    ASSERT_FALSE(lines.empty());
    const std::wstring expected = L"/select,\"" + (folder / L"mod \u6A21\u7EC4.zip").make_preferred().native() + L"\"";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) { return line.ends_with(L" " + expected); }))
        << "no explorer started with " << ToUtf8(expected) << "; first: " << ToUtf8(lines.front());
}

TEST_F(FileManagerWindows, OpeningAFolderStartsExplorer)
{
    const std::filesystem::path folder = m_temp.Path() / L"pml \u6A21\u7EC4";
    std::filesystem::create_directories(folder);

    ASSERT_NO_THROW(Platform::OpenFolderInFileManager(folder));
    const std::vector<std::wstring> lines = NewExplorerCommandLines();
    ASSERT_FALSE(lines.empty());
    const std::wstring expected = L"\"" + std::filesystem::path(folder).make_preferred().native() + L"\"";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) { return line.ends_with(L" " + expected); }))
        << "no explorer started with " << ToUtf8(expected) << "; first: " << ToUtf8(lines.front());
}

}
