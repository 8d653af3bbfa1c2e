/*
 * Tests the POSIX ReadRegistryValue, which reads the registry file under HOME and hands its bytes
 * with a path of names to the lookup given by the caller. The fixture points HOME at a folder of
 * its own for each test and restores it afterwards, so a user's real file is never read. The tests
 * check the path built from the hive and key, that every failure yields no value, and that only a
 * regular file within a size bound is read.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Platform::ReadRegistryValue;
using Platform::RegistryHive;
using Platform::RegistryView;

namespace {

// Without a registry of its own the system reads ~/.steam/registry.vdf; HOME
// points at a temporary folder for each test and is restored afterwards.
class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept as optional so that an unset HOME is unset again afterwards, not set to an empty
        // value.
        if (const char* home = std::getenv("HOME"))
            m_savedHome = home;
        // The process id in the name keeps test processes that run at once apart.
        m_home = std::filesystem::temp_directory_path() / ("zem-registry-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_home / ".steam");
        ::setenv("HOME", m_home.c_str(), 1);
    }

    void TearDown() override
    {
        if (m_savedHome)
            ::setenv("HOME", m_savedHome->c_str(), 1);
        else
            ::unsetenv("HOME");
        std::filesystem::remove_all(m_home);
    }

    // Binary mode, so the bytes land in the file unchanged.
    void WriteRegistryFile(const std::string& bytes) { std::ofstream(m_home / ".steam" / "registry.vdf", std::ios::binary) << bytes; }

    std::filesystem::path m_home;
    std::optional<std::string> m_savedHome;
};

TEST_F(RegistryFileTest, HandsTheFileAndTheValuesPlaceToTheLookup)
{
    // The non-ASCII bytes must reach the lookup exactly as they are in the file.
    WriteRegistryFile("file \xE4\xB8\xAD bytes");
    std::vector<std::vector<std::string>> asked;
    const auto lookup = [&](const std::string& bytes, const std::vector<std::string>& path) -> std::optional<std::string> {
        EXPECT_EQ(bytes, "file \xE4\xB8\xAD bytes");
        asked.push_back(path);
        return "found";
    };
    // The path starts with "Registry", then HKCU for the current user, then each part of the key,
    // then the value name.
    EXPECT_EQ(ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", lookup), "found");
    // Leading, trailing and doubled backslashes yield no empty parts, and the 32-bit view gives
    // the same path with HKLM.
    EXPECT_EQ(
        ReadRegistryValue(RegistryHive::LocalMachine, RegistryView::Registry32, "\\Software\\\\Valve\\Steam\\", "InstallPath", lookup),
        "found");
    const std::vector<std::vector<std::string>> expected {
        { "Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath" },
        { "Registry", "HKLM", "Software", "Valve", "Steam", "InstallPath" },
    };
    EXPECT_EQ(asked, expected);
}

TEST_F(RegistryFileTest, EveryFailureIsNoValue)
{
    int calls = 0;
    const auto counting = [&](const std::string&, const std::vector<std::string>&) -> std::optional<std::string> {
        ++calls;
        return "found";
    };
    const auto throwing
        = [](const std::string&, const std::vector<std::string>&) -> std::optional<std::string> { throw std::runtime_error("malformed"); };
    const auto missing = [](const std::string&, const std::vector<std::string>&) -> std::optional<std::string> { return std::nullopt; };

    EXPECT_EQ(
        ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", counting), std::nullopt)
        << "no registry file";
    // Without a file the lookup is never called.
    EXPECT_EQ(calls, 0);

    WriteRegistryFile("\"Registry\" {}");
    // A lookup that throws gives no value rather than passing the exception on.
    EXPECT_EQ(
        ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", throwing), std::nullopt);
    EXPECT_EQ(
        ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", missing), std::nullopt);
    // An empty std::function as the lookup gives no value too, rather than throwing.
    EXPECT_EQ(ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", {}), std::nullopt);

    ::unsetenv("HOME");
    EXPECT_EQ(
        ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", counting), std::nullopt)
        << "no home folder";
    EXPECT_EQ(calls, 0);
}

// Only a regular file of a sane size is read. A FIFO in its place would block
// the lookup and a device would feed it without end; each is no value, at once.
TEST_F(RegistryFileTest, OnlyARegularFileUpToTheBoundIsRead)
{
    const std::filesystem::path file = m_home / ".steam" / "registry.vdf";
    struct Case {
        const char* name;
        std::function<void()> make;
        bool read;
    };
    // The cases in turn: a FIFO, a link to an endless device, a folder and a 64 MiB file are
    // refused; a link to a regular file is followed; a 1 MiB file is read, so the bound lies
    // somewhere between the two sizes.
    const Case cases[] = {
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false },
        { "a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, false },
        { "a folder", [&] { std::filesystem::create_directory(file); }, false },
        { "a file far beyond any registry",
            [&] {
                WriteRegistryFile("");
                // 64u << 20 is 67,108,864 bytes, grown with resize_file without writing them.
                std::filesystem::resize_file(file, 64u << 20);
            },
            false },
        { "a link to a regular file",
            [&] {
                std::ofstream(m_home / "real.vdf") << "\"Registry\" {}";
                std::filesystem::create_symlink(m_home / "real.vdf", file);
            },
            true },
        { "a regular file of a megabyte", [&] { WriteRegistryFile(std::string(1u << 20, ' ')); }, true },
    };
    for (const Case& c : cases) {
        // Clears what the previous case made; for a link remove_all removes the link, not the file
        // it points to.
        std::filesystem::remove_all(file);
        c.make();
        bool called = false;
        const auto lookup = [&](const std::string&, const std::vector<std::string>&) -> std::optional<std::string> {
            called = true;
            return "found";
        };
        // Runs on its own thread so that a read blocked on the FIFO shows as a timeout instead of
        // hanging the test.
        auto reading = std::async(std::launch::async, [&] {
            return ReadRegistryValue(RegistryHive::CurrentUser, RegistryView::Default, "Software\\Valve\\Steam", "SteamPath", lookup);
        });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the lookup did not return";
            // Lets a reader blocked on the FIFO go, so that the test can end.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // get waits for the result even after the timeout, so the same expectations apply to a
        // late return.
        EXPECT_EQ(reading.get(), c.read ? std::optional<std::string>("found") : std::nullopt) << c.name;
        EXPECT_EQ(called, c.read) << c.name;
    }
}

}
