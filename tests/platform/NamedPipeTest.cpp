/*
 * Exercises the named pipe server against a scripted loader child process that connects, reads and
 * writes as its script says and appends what it sees to a record file. SetUp gives each test a
 * fresh temporary folder and a random pipe name, and on POSIX points XDG_RUNTIME_DIR at a private
 * folder inside it, so each test's socket lives there. StartLoader hands the script and the record
 * file's path to the child through the environment and passes the pipe name as its one argument.
 * The tests then drive the pipe from this side and check the record, polling with Eventually
 * because the child writes it on its own schedule.
 */
#include "platform/NamedPipe.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// Goes through u8string so that the bytes are UTF-8 on every platform, which the loader and the
// environment helpers below expect for the non-ASCII folder name.
std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Sets a variable to a UTF-8 value; on Windows through the wide environment,
// which the stand-in reads.
void SetEnv(const char* name, const std::string& value)
{
#ifdef _WIN32
    // Both name and value are widened from UTF-8 through path, so the non-ASCII folder name
    // reaches the child intact rather than through the narrow code page.
    _wputenv_s(
        std::filesystem::path(name).wstring().c_str(), std::filesystem::path(std::u8string(value.begin(), value.end())).wstring().c_str());
#else
    // The overwrite flag replaces the value left by an earlier test or an earlier StartLoader in
    // the same test.
    setenv(name, value.c_str(), 1);
#endif
}

// Polls a condition for at most ten seconds; false when it never held.
template <typename Condition> bool Eventually(Condition condition)
{
    // A steady clock, so a change of the wall clock can neither cut the ten seconds short nor
    // stretch them.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is checked before the deadline, so one that already holds returns true at
    // once, and a last check is made after the deadline has passed.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class NamedPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        // The blank and the non-ASCII characters in the folder name carry into the record path and
        // the POSIX socket path, so every test also covers such names.
        folder = std::filesystem::temp_directory_path() / ("named pipe 管道 " + std::to_string(random()));
        std::filesystem::create_directories(folder);
#ifndef _WIN32
        std::filesystem::create_directories(folder / "runtime");
        // Mode 0700 only; the last test shows that a runtime folder with group access makes
        // NamedPipePath move to the TMPDIR folder instead.
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
        SetEnv("XDG_RUNTIME_DIR", (folder / "runtime").string());
#endif
        // A name of our own, so that a test never meets another test's pipe.
        name = "ZEMClient_Test_Pipe_" + std::to_string(random());
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(folder, ignored);
    }

    // The variables are set in this process just before the start, and a child takes the
    // environment it was started with, so a later StartLoader with another script does not change
    // a loader that is already running.
    Platform::ChildProcess StartLoader(const std::string& script, const std::string& recordName)
    {
        SetEnv("ZEM_LOADER_SCRIPT", script);
        SetEnv("ZEM_LOADER_RECORD", Utf8(folder / recordName));
        Platform::ProcessStart start;
        start.Program = ZEM_STANDIN_LOADER;
        start.Arguments = { name };
        start.Hidden = true;
        return Platform::ChildProcess::Start(start);
    }

    // Reads the whole record each time; before the child has written it the stream fails at once
    // and the result is empty.
    std::vector<std::string> Record(const std::string& recordName) const
    {
        std::ifstream file(folder / recordName);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits up to ten seconds for a line that matches exactly, so the expected text must include
    // any prefix such as "line: ".
    bool RecordHas(const std::string& recordName, const std::string& line) const
    {
        return Eventually([&] {
            const std::vector<std::string> lines = Record(recordName);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    // Stops as soon as the text holds end or Read gives 0, which these tests take as the end of
    // the stream; the text may run past end, or lack it entirely when the stream ends first.
    static std::string ReadUntil(Platform::NamedPipeServer& pipe, const std::string& end)
    {
        std::string text;
        char buffer[64];
        while (text.find(end) == std::string::npos) {
            const std::size_t got = pipe.Read(buffer, sizeof buffer);
            if (got == 0)
                break;
            text.append(buffer, got);
        }
        return text;
    }

    // The peer filter for WaitForClient: only the process with this id is kept as the client.
    static auto Only(std::uint32_t id)
    {
        return [id](std::uint32_t peer) { return peer == id; };
    }

    // A stop condition that never holds, so only a connection or the time bound ends the wait.
    static bool Never()
    {
        return false;
    }

    std::filesystem::path folder;
    std::string name;
};

TEST_F(NamedPipeTest, LinesPassBothWaysAndTheDrainWaitEndsOnlyAfterTheRead)
{
    const std::unique_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(name);
    const std::string release = Utf8(folder / "release");
    // The doubled backslashes reach the script as text; the expected reply with a real CR LF shows
    // that the loader turns them into the two characters.
    Platform::ChildProcess loader = StartLoader(
        "connect\npause 300\nexpect SYNC\nwrite 收到 SYNC\\r\\n\nwaitfile " + release + "\nexpect _zemcmsg_gamepath C:\\游戏\\\nreadall\n",
        "loader.txt");
    // The bound, the peer filter and the stop condition: if the loader exits before it connects,
    // the wait ends then rather than after twenty seconds.
    ASSERT_EQ(pipe->WaitForClient(20s, Only(loader.Id()), [&] { return loader.HasExited(); }), Platform::PipeWait::Connected);
    EXPECT_TRUE(pipe->IsConnected());

    ASSERT_TRUE(pipe->Write("SYNC\r\n", 20s));
    // WaitUntilRead must return only once the client has taken the bytes, which the "reading" line
    // then checks.
    ASSERT_TRUE(pipe->WaitUntilRead(20s));
    // The loader paused before it read: a wait that did not wait for the
    // read would have come back before the loader began to read.
    const std::vector<std::string> seen = Record("loader.txt");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "reading"), seen.end());
    EXPECT_EQ(ReadUntil(*pipe, "\r\n"), "收到 SYNC\r\n");

    // While the loader pauses, nothing is read and the bounded waits say so:
    // a pipe without a buffer holds back the write, one with a buffer the drain.
    const bool written = pipe->Write("_zemcmsg_gamepath C:\\游戏\\\r\n", 200ms);
    // Whichever of the two blocks, at least one must report failure within its bound; both
    // succeeding would mean the line was read before the release file existed.
    EXPECT_FALSE(written && pipe->WaitUntilRead(200ms));
    // Creating the release file ends the loader's waitfile step, after which it reads the game
    // path line and the waits succeed.
    std::ofstream(folder / "release").put('\n');
    ASSERT_TRUE(pipe->WaitUntilRead(20s));
    EXPECT_TRUE(RecordHas("loader.txt", "line: _zemcmsg_gamepath C:\\游戏\\"));

    // After Close the loader's readall reaches end of stream, and any further Write must throw
    // rather than silently drop the text.
    pipe->Close();
    EXPECT_FALSE(pipe->IsConnected());
    EXPECT_THROW(pipe->Write("late\r\n", 20s), std::system_error);
    EXPECT_TRUE(RecordHas("loader.txt", "end of stream"));
}

TEST_F(NamedPipeTest, TheClientClosingEndsTheStream)
{
    const std::unique_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(name);
    // The pause keeps the loader alive after it closes, so the end of the stream comes from the
    // close and not from the process ending.
    Platform::ChildProcess loader = StartLoader("connect\nwrite last words\nclose\npause 2000\n", "loader.txt");
    ASSERT_EQ(pipe->WaitForClient(20s, Only(loader.Id()), [&] { return loader.HasExited(); }), Platform::PipeWait::Connected);
    // The written text has no newline, so ReadUntil stops only at the end of the stream and
    // returns the bytes without one.
    EXPECT_EQ(ReadUntil(*pipe, "\n"), "last words");
    EXPECT_FALSE(pipe->IsConnected());
}

TEST_F(NamedPipeTest, AnEmptyWriteIsNotTheEndOfTheStream)
{
    const std::unique_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(name);
    // A zero-byte write from the client must not make Read give 0; if it did, ReadUntil would
    // return an empty string here and the pipe would count as disconnected.
    Platform::ChildProcess loader = StartLoader("connect\nwrite\npause 300\nwrite after nothing\\n\nexpect bye\n", "loader.txt");
    ASSERT_EQ(pipe->WaitForClient(20s, Only(loader.Id()), [&] { return loader.HasExited(); }), Platform::PipeWait::Connected);
    EXPECT_EQ(ReadUntil(*pipe, "\n"), "after nothing\n");
    EXPECT_TRUE(pipe->IsConnected());
    ASSERT_TRUE(pipe->Write("bye\r\n", 20s));
    EXPECT_TRUE(RecordHas("loader.txt", "line: bye"));
}

TEST_F(NamedPipeTest, ASecondInstanceIsRefusedUntilTheFirstIsClosed)
{
    std::unique_ptr<Platform::NamedPipeServer> first = Platform::NamedPipeServer::Create(name);
    try {
        // The second Create must fail with an error that PipeIsHeld recognises, so that a caller
        // can tell that another instance owns the name.
        Platform::NamedPipeServer::Create(name);
        ADD_FAILURE() << "a second instance was made";
    } catch (const std::system_error& error) {
        EXPECT_TRUE(Platform::PipeIsHeld(error)) << error.what();
    }
    first->Close();
    // Close frees the name, so a new server under the same name is accepted.
    EXPECT_NO_THROW(Platform::NamedPipeServer::Create(name));
}

TEST_F(NamedPipeTest, AForeignClientIsDroppedAndTheWaitGoesOn)
{
    const std::unique_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(name);
    const std::string go = Utf8(folder / "go");
    // The loader waits for the go file before connecting, so the foreign client is certain to
    // connect first.
    Platform::ChildProcess loader = StartLoader("waitfile " + go + "\nconnect\nexpect SYNC\n", "loader.txt");
    const std::uint32_t loaderId = loader.Id();
    // Written only by the waiter thread and read only after the join.
    Platform::PipeWait outcome = Platform::PipeWait::TimedOut;
    // Never as the stop condition: the wait has to survive the dropped client and keep going until
    // the real loader connects.
    std::thread waiter([&] { outcome = pipe->WaitForClient(20s, Only(loaderId), Never); });

    // Another local program connects first; the pipe drops it at once.
    Platform::ChildProcess foreign = StartLoader("connect\nreadall\n", "foreign.txt");
    // The foreign client's readall ends only when the pipe drops it, so its exit shows the drop.
    const bool foreignEnded = Eventually([&] { return foreign.HasExited(); });
    std::ofstream(folder / "go").put('\n');
    // Joined before any ASSERT can return early, since a std::thread destroyed while still
    // joinable ends the program.
    waiter.join();
    ASSERT_TRUE(foreignEnded);
    // The foreign client did connect and read, but got no data before the end of stream.
    EXPECT_EQ(Record("foreign.txt"), (std::vector<std::string> { "argument: " + name, "connected", "reading", "end of stream" }));

    ASSERT_EQ(outcome, Platform::PipeWait::Connected);
    ASSERT_TRUE(pipe->Write("SYNC\r\n", 20s));
    EXPECT_TRUE(pipe->WaitUntilRead(20s));
    EXPECT_TRUE(RecordHas("loader.txt", "line: SYNC"));
}

TEST_F(NamedPipeTest, TheWaitEndsWhenTheLoaderExitsOrTheBoundIsReached)
{
    const std::unique_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(name);
    Platform::ChildProcess quitter = StartLoader("exit 0\n", "quitter.txt");
    const auto start = std::chrono::steady_clock::now();
    // The bound is 120 s; finishing well under 60 s shows that the stop condition, not the bound,
    // ended the wait.
    EXPECT_EQ(pipe->WaitForClient(120s, Only(quitter.Id()), [&] { return quitter.HasExited(); }), Platform::PipeWait::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

    // No process has id 0 as a client, so nothing passes the filter and only the 200 ms bound can
    // end the wait.
    EXPECT_EQ(pipe->WaitForClient(200ms, Only(0), Never), Platform::PipeWait::TimedOut);
}

#ifndef _WIN32
TEST_F(NamedPipeTest, ASocketLeftByACrashedRunIsReplaced)
{
    const std::filesystem::path path = Platform::NamedPipePath(name);
    // Binding creates the socket file and closing does not remove it, leaving what a crashed run
    // would leave: a path with no listener behind it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and at most size minus one bytes are copied, so sun_path
    // stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(std::filesystem::exists(path));

    const std::unique_ptr<Platform::NamedPipeServer> pipe = Platform::NamedPipeServer::Create(name);
    Platform::ChildProcess loader = StartLoader("connect\n", "loader.txt");
    EXPECT_EQ(pipe->WaitForClient(20s, Only(loader.Id()), [&] { return loader.HasExited(); }), Platform::PipeWait::Connected);
    pipe->Close();
    // Close removes the socket file, so a clean run leaves nothing behind for the next one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(NamedPipeTest, TheSocketLivesOnlyInAFolderPrivateToTheUser)
{
    const std::filesystem::path runtime = folder / "runtime";
    const std::filesystem::path temp = folder / "temp";
    std::filesystem::create_directories(temp);
    SetEnv("TMPDIR", temp.string());
    // The fallback folder under TMPDIR is named for the effective user id, for example
    // zemclient-1000 for user 1000.
    const std::filesystem::path own = temp / ("zemclient-" + std::to_string(::geteuid()));

    // A runtime folder of mode 0700 is used as it is.
    EXPECT_EQ(Platform::NamedPipePath(name), runtime / name);

    std::filesystem::permissions(
        runtime, std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
    // Once the group may read and enter the runtime folder, the path moves to the fallback folder,
    // which NamedPipePath creates.
    EXPECT_EQ(Platform::NamedPipePath(name), own / name);
    struct stat info { };
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    // lstat rather than stat, so that a link in place of the folder would not pass for it; only
    // the permission bits are compared, and they must be 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Platform::NamedPipePath(name), own / name);

    // A folder of that name that others may enter is never used.
    std::filesystem::permissions(own, std::filesystem::perms::all);
    // With the fallback folder open to everyone NamedPipePath throws rather than returning a path
    // in it.
    EXPECT_THROW(Platform::NamedPipePath(name), std::system_error);
    // Nor is that a pipe held by another instance.
    try {
        Platform::NamedPipeServer::Create(name);
        ADD_FAILURE() << "a pipe was made in a shared folder";
    } catch (const std::system_error& error) {
        // Create fails for the same reason, and the error must not look like a held pipe, so that
        // a caller does not report another instance.
        EXPECT_FALSE(Platform::PipeIsHeld(error)) << error.what();
    }
    // TMPDIR is removed for the tests that follow; XDG_RUNTIME_DIR is set again by the next SetUp.
    unsetenv("TMPDIR");
}
#endif

}
