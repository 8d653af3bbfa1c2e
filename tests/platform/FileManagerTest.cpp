/*
 * Tests the POSIX file manager calls by putting recorder programs named xdg-open and dbus-send on
 * a private PATH and reading back how each was started. OpenFolderInFileManager starts xdg-open on
 * a folder. ShowInFileManager returns an ItemShowing: with a session bus address set, it first
 * asks the file manager over dbus-send to select the file, and it opens the parent folder when
 * that call fails or hangs. Without a bus address it opens the parent folder at once. Advance is
 * polled until it reports the showing settled, and with no launcher on PATH the calls throw.
 */
#include "platform/FileManager.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <signal.h>

using ZEMClient::Testing::Invocation;
using ZEMClient::Testing::ReadInvocations;
using ZEMClient::Testing::ScopedEnvironment;
using ZEMClient::Testing::TempFolder;

namespace {

// The desktop's programs are stand-ins on PATH that record how they were
// started; nothing reaches the real file manager.
class FileManagerTest : public ::testing::Test {
protected:
    // PATH points only at the fixture's bin folder and records go to m_record; the exit code and
    // session bus address start unset, and single tests set them with their own ScopedEnvironment.
    FileManagerTest()
        : m_temp("file-manager")
        , m_bin(m_temp.Path() / "bin")
        , m_record(m_temp.Path() / "record")
        , m_path("PATH", m_bin.string())
        , m_recordFile("ZEM_RECORD_FILE", m_record.string())
        , m_exitCode("ZEM_RECORD_EXIT_CODE", std::nullopt)
        , m_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt)
    {
        // The bin folder must exist before any program is installed into it.
        std::filesystem::create_directories(m_bin);
    }

    // Puts the recorder into the bin folder under the given name, so a lookup on PATH finds it.
    void Install(const std::string& name) { ZEMClient::Testing::InstallProgram(ZEMClient::Testing::RecorderProgram(), m_bin, name); }

    // The launchers are not waited for, so their records may come a little
    // later than the call returns.
    std::vector<Invocation> WaitForInvocations(size_t count)
    {
        // Rereads the record every 10 ms until count entries are there or 30 seconds pass; the
        // EXPECT then catches both a timeout and extra records, and whatever was read is returned.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<Invocation> invocations = ReadInvocations(m_record);
        while (invocations.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            invocations = ReadInvocations(m_record);
        }
        EXPECT_EQ(invocations.size(), count);
        return invocations;
    }

    // Only the file name is compared, because the recorded program is a full path into the bin
    // folder.
    static std::string Name(const Invocation& invocation) { return std::filesystem::path(invocation.Program).filename().string(); }

    // Checks back on a showing until it has settled, as the window's event
    // loop does; whether it settled within the bound.
    static bool Settle(Platform::ItemShowing& showing)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Advance returns false while the showing still waits on something; it is called again
        // every 10 ms until it returns true or the deadline passes.
        while (!showing.Advance()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    TempFolder m_temp;
    std::filesystem::path m_bin;
    std::filesystem::path m_record;
    ScopedEnvironment m_path;
    ScopedEnvironment m_recordFile;
    ScopedEnvironment m_exitCode;
    ScopedEnvironment m_bus;
};

TEST_F(FileManagerTest, OpensAFolderWithXdgOpen)
{
    Install("xdg-open");
    // The space, non-ASCII bytes and comma check that the folder reaches xdg-open as one unchanged
    // argument.
    const std::filesystem::path folder = m_temp.Path() / "Downloads \xE4\xB8\x8B\xE8\xBD\xBD, 1";
    std::filesystem::create_directories(folder);

    Platform::OpenFolderInFileManager(folder);

    const std::vector<Invocation> invocations = WaitForInvocations(1);
    ASSERT_EQ(invocations.size(), 1u);
    EXPECT_EQ(invocations[0].Program, (m_bin / "xdg-open").string());
    EXPECT_EQ(invocations[0].Arguments, std::vector<std::string> { folder.string() });
}

TEST_F(FileManagerTest, WithoutASessionBusShowsTheContainingFolder)
{
    Install("xdg-open");
    Install("dbus-send");
    // Neither the file nor its folder is created; the call works from the path alone.
    const std::filesystem::path file = m_temp.Path() / "Downloads" / "mod \xE6\xA8\xA1\xE7\xBB\x84.zip";

    Platform::ItemShowing showing = Platform::ShowInFileManager(file);
    // With no bus address nothing is asked over dbus-send, so the first Advance already settles
    // and only xdg-open records.
    EXPECT_TRUE(showing.Advance()) << "nothing is left to wait for";

    const std::vector<Invocation> invocations = WaitForInvocations(1);
    ASSERT_EQ(invocations.size(), 1u);
    EXPECT_EQ(Name(invocations[0]), "xdg-open");
    EXPECT_EQ(invocations[0].Arguments, std::vector<std::string> { file.parent_path().string() });
}

TEST_F(FileManagerTest, AskingTheFileManagerOverTheSessionBusSelectsTheFile)
{
    Install("xdg-open");
    Install("dbus-send");
    // Any set address takes the bus path; dbus-send is the recorder, so the address is never
    // connected to.
    const ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // The space, comma and percent sign check how the path is escaped into the file URI below.
    const std::filesystem::path file = m_temp.Path() / "Down loads" / "a,b%\xE6\xA8\xA1.zip";

    Platform::ItemShowing showing = Platform::ShowInFileManager(file);
    ASSERT_TRUE(Settle(showing));
    // A marker call: had the folder opener been started as well, its record
    // would come before this one.
    Platform::OpenFolderInFileManager(m_temp.Path() / "marker");

    const std::vector<Invocation> invocations = WaitForInvocations(2);
    ASSERT_EQ(invocations.size(), 2u);
    EXPECT_EQ(Name(invocations[0]), "dbus-send");
    // Worked example: "Down loads" becomes "Down%20loads" and "a,b%" becomes "a%2Cb%25"; each
    // non-ASCII byte becomes its own %XX, while slashes and letters stay as they are.
    const std::string uri = "file://" + m_temp.Path().string() + "/Down%20loads/a%2Cb%25%E6%A8%A1.zip";
    // The ShowItems call gets a 2000 ms reply timeout, an array holding the one URI, and an empty
    // string as its second argument.
    const std::vector<std::string> expected {
        "--session",
        "--print-reply",
        "--reply-timeout=2000",
        "--dest=org.freedesktop.FileManager1",
        "--type=method_call",
        "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1.ShowItems",
        "array:string:" + uri,
        "string:",
    };
    // The marker's record comes second, so no xdg-open was started after the bus call succeeded.
    EXPECT_EQ(invocations[0].Arguments, expected);
    EXPECT_EQ(invocations[1].Arguments, std::vector<std::string> { (m_temp.Path() / "marker").string() });
}

TEST_F(FileManagerTest, WhenTheFileManagerDoesNotAnswerTheFolderIsOpened)
{
    Install("xdg-open");
    Install("dbus-send");
    const ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    // The recorder exits with 1, so the bus call fails and the showing must fall back to the
    // parent folder.
    const ScopedEnvironment failing("ZEM_RECORD_EXIT_CODE", "1");
    const std::filesystem::path file = m_temp.Path() / "Downloads" / "readme.txt";

    Platform::ItemShowing showing = Platform::ShowInFileManager(file);
    ASSERT_TRUE(Settle(showing));

    const std::vector<Invocation> invocations = WaitForInvocations(2);
    ASSERT_EQ(invocations.size(), 2u);
    EXPECT_EQ(Name(invocations[0]), "dbus-send");
    // dbus-send records first because the fallback starts only after the bus call has failed.
    EXPECT_EQ(Name(invocations[1]), "xdg-open");
    EXPECT_EQ(invocations[1].Arguments, std::vector<std::string> { file.parent_path().string() });
}

TEST_F(FileManagerTest, AFileManagerThatNeverAnswersIsGivenUpAndTheFolderOpened)
{
    Install("xdg-open");
    // A bus that takes the call and never answers: the asker notes its id and hangs.
    const std::filesystem::path asked = m_temp.Path() / "asked";
    {
        std::ofstream script(m_bin / "dbus-send");
        // The script appends its own process id, then execs a two-minute sleep, which keeps the
        // same id alive and never answers.
        script << "#!/bin/sh\nprintf '%s\\n' \"$$\" >> '" << asked.string() << "'\nexec /bin/sleep 120\n";
    }
    // The script must be executable to be started from PATH.
    std::filesystem::permissions(m_bin / "dbus-send", std::filesystem::perms::owner_all);
    const ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    const std::filesystem::path file = m_temp.Path() / "Down loads" / "模组 说明.txt";

    Platform::ItemShowing showing = Platform::ShowInFileManager(file);
    // The first Advance must find the asker still running and report the showing as unsettled.
    EXPECT_FALSE(showing.Advance()) << "settled before the file manager could answer";
    // The showing must give up on the silent asker within Settle's 30 seconds.
    ASSERT_TRUE(Settle(showing));

    const std::vector<Invocation> invocations = WaitForInvocations(1);
    // Only xdg-open is recorded, because the hanging script writes to its own file and not to the
    // record.
    ASSERT_EQ(invocations.size(), 1u);
    EXPECT_EQ(Name(invocations[0]), "xdg-open");
    EXPECT_EQ(invocations[0].Arguments, std::vector<std::string> { file.parent_path().string() });
    // The silent asker has been ended, not left behind.
    std::ifstream ids(asked);
    pid_t asker = 0;
    ASSERT_TRUE(ids >> asker);
    // Signal 0 only tests the id: failing with ESRCH means no such process is left.
    EXPECT_NE(::kill(asker, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(FileManagerTest, ARelativePathIsMadeAbsolute)
{
    Install("xdg-open");
    // Names starting with dashes must arrive as absolute paths under the current folder, so
    // xdg-open cannot take them as options.
    Platform::OpenFolderInFileManager("-n");
    // For a file, its parent is opened, here current_path()/--help; with no bus the showing
    // settles at once.
    Platform::ItemShowing showing = Platform::ShowInFileManager("--help/readme.txt");
    EXPECT_TRUE(showing.Advance());

    const std::vector<Invocation> invocations = WaitForInvocations(2);
    ASSERT_EQ(invocations.size(), 2u);
    // Each launcher runs on its own, so their records may come in either order.
    std::vector<std::vector<std::string>> arguments { invocations[0].Arguments, invocations[1].Arguments };
    // Sorting both lists makes the comparison independent of record order.
    std::sort(arguments.begin(), arguments.end());
    std::vector<std::vector<std::string>> expected { { (std::filesystem::current_path() / "-n").string() },
        { (std::filesystem::current_path() / "--help").string() } };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(arguments, expected);
}

TEST_F(FileManagerTest, NoLauncherOnPathThrows)
{
    // No launcher is installed, so every call must throw system_error, with or without a bus
    // address, and nothing may be recorded.
    EXPECT_THROW(Platform::OpenFolderInFileManager(m_temp.Path()), std::system_error);
    EXPECT_THROW(Platform::ShowInFileManager(m_temp.Path() / "file.txt"), std::system_error);
    const ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_THROW(Platform::ShowInFileManager(m_temp.Path() / "file.txt"), std::system_error);
    EXPECT_TRUE(ReadInvocations(m_record).empty());
}

}
