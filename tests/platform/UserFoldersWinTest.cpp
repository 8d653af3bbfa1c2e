/*
 * Windows tests for the same helpers: the local application data folder must be an existing
 * absolute directory matching the LOCALAPPDATA variable, and the executable path must name
 * platform_tests.exe and exist.
 */
#include "platform/ExecutablePath.h"
#include "platform/UserFolders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(UserFoldersWindows, LocalApplicationDataIsTheUsersKnownFolder)
{
    const auto folder = Platform::LocalApplicationDataFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
    // The same folder that the profile's environment names.
    std::vector<wchar_t> expected(32768);
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", expected.data(), static_cast<DWORD>(expected.size()));
    ASSERT_GT(length, 0u);
    // equivalent compares the folders on disk, so differences in letter case or separators do not
    // fail the test.
    EXPECT_TRUE(std::filesystem::equivalent(*folder, std::filesystem::path(std::wstring(expected.data(), length)))) << folder->string();
}

TEST(ExecutablePathWindows, NamesThisTestProgram)
{
    const auto path = Platform::OwnExecutablePath();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "platform_tests.exe");
    EXPECT_TRUE(std::filesystem::exists(*path));
}

}
