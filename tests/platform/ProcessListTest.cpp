/*
 * Checks the process queries against real child processes: IsProcessRunning by name, and
 * IsProcessInTree by the parent and child links among processes this test starts. NamedProcess and
 * the recorder program from the test helpers give processes with chosen names in temporary
 * folders. Names that must be absent carry this process's id, so that parallel test runs cannot
 * supply a match. On POSIX a zombie case checks that an ended but unreaped child is not counted as
 * running.
 */
#include "platform/ProcessList.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using Platform::IsProcessRunning;
using ZEMClient::Testing::NamedProcess;
using ZEMClient::Testing::TempFolder;

namespace {

// Other tests may run a "palewire" at the same time, so every name that must
// not be found is made unique to this process.
std::string Unique(const std::string& name)
{
    // For example "palewire" becomes "palewire-4321" in process 4321.
    return name + "-" + std::to_string(Platform::CurrentProcessId());
}

// The lookup ignores case and an ".exe" on either side, the running name or the asked one.
TEST(IsProcessRunning, FindsAProcessByNameWithoutExtensionIgnoringCase)
{
    struct Case {
        std::string Running;
        std::string Asked;
    };
    const std::vector<Case> cases {
        { "palewire", "palewire" },
        { "palewire", "PaleWire" },
        { "palewire", "palewire.exe" },
        { "palewire.exe", "palewire" },
        { "PALEWIRE.EXE", "palewire.Exe" },
        // Longer than the kernel's short process name.
        { Unique("palewire-dedicated-server"), Unique("Palewire-Dedicated-Server") },
    };
    // Each case gets a fresh temporary folder and its own process, made and dropped within one
    // iteration.
    for (const Case& c : cases) {
        const TempFolder temp("process-list");
        NamedProcess game(temp.Path() / "game folder", c.Running);
        EXPECT_TRUE(IsProcessRunning(c.Asked)) << c.Running << " asked as " << c.Asked;
    }
}

// Near misses: the name without its last character, with one more at the end or the start, and the
// empty name must all fail, so the match is on the whole name and not a prefix, suffix or part.
TEST(IsProcessRunning, OtherNamesAndEndedProcessesAreNotFound)
{
    const TempFolder temp("process-list-none");
    const std::string name = Unique("palewire");
    NamedProcess game(temp.Path(), name + ".exe");
    ASSERT_TRUE(IsProcessRunning(name));
    EXPECT_FALSE(IsProcessRunning(name.substr(0, name.size() - 1)));
    EXPECT_FALSE(IsProcessRunning(name + "x"));
    EXPECT_FALSE(IsProcessRunning("x" + name));
    EXPECT_FALSE(IsProcessRunning(""));
    // After Stop the same name must no longer be found.
    ASSERT_TRUE(game.Stop());
    EXPECT_FALSE(IsProcessRunning(name));
}

#ifndef _WIN32
TEST(IsProcessRunning, AZombieIsNotRunning)
{
    const TempFolder temp("process-list-zombie");
    // Short enough for the kernel's process name, which a zombie keeps.
    const std::string name = Unique("pw");
    Platform::ChildProcess child = Platform::ChildProcess::Start(
        { .Program = ZEMClient::Testing::InstallProgram(ZEMClient::Testing::RecorderProgram(), temp.Path(), name) });
    // The child ends at once but stays a zombie until HasExited() reaps it.
    const std::filesystem::path stat = "/proc/" + std::to_string(child.Id()) + "/stat";
    // The stat line reads "pid (name) state …", for example "4321 (pw-99) Z 1 …"; the name may
    // hold blanks or parentheses, so the last ')' is found and the state letter sits two
    // characters after it.
    const auto isZombie = [&] {
        std::ifstream file(stat);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    };
    // Polls every 10 ms for up to 30 s until the child has ended and become a zombie.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!isZombie() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(isZombie());
    // The zombie still has its /proc entry and name, yet it must not count as running.
    EXPECT_FALSE(IsProcessRunning(name));
    // HasExited reaps it, which also leaves no zombie behind for the tests that follow.
    EXPECT_TRUE(child.HasExited());
}
#endif

// The tree of a started process: itself and what it started, directly or
// through another, while they run; never its parent or a stranger.
TEST(IsProcessInTree, HoldsTheRootAndWhatItStartedOnly)
{
    const TempFolder temp("process-tree");
    const std::filesystem::path record = temp.Path() / "record.txt";
    // The loader starts a child and pauses, and the child pauses too, so both live long enough for
    // the checks; the record gives the child's id.
    const ZEMClient::Testing::ScopedEnvironment script("ZEM_LOADER_SCRIPT", "spawn\npause 4000");
    const ZEMClient::Testing::ScopedEnvironment childScript("ZEM_LOADER_CHILD_SCRIPT", "pause 4000");
    const ZEMClient::Testing::ScopedEnvironment recordFile("ZEM_LOADER_RECORD", record.string());
    Platform::ProcessStart start;
    start.Program = ZEM_STANDIN_LOADER;
    start.Arguments = { "no pipe" };
    Platform::ChildProcess root = Platform::ChildProcess::Start(start);
    NamedProcess stranger(temp.Path() / "stranger", Unique("stranger"));

    std::uint32_t grandchild = 0;
    // Up to 1000 tries 10 ms apart; a line "spawned 5678" gives 5678, the digits after the
    // eight-character prefix.
    for (int attempt = 0; attempt < 1000 && grandchild == 0; ++attempt) {
        std::ifstream file(record);
        for (std::string line; std::getline(file, line);)
            if (line.rfind("spawned ", 0) == 0)
                grandchild = static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        if (grandchild == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(grandchild, 0u) << "the stand-in started nothing";

    const std::uint32_t self = Platform::CurrentProcessId();
    EXPECT_TRUE(Platform::IsProcessInTree(root.Id(), root.Id()));
    EXPECT_TRUE(Platform::IsProcessInTree(grandchild, root.Id()));
    // This process started the root, which started the grandchild, so descent through two levels
    // counts.
    EXPECT_TRUE(Platform::IsProcessInTree(grandchild, self));
    EXPECT_TRUE(Platform::IsProcessInTree(root.Id(), self));
    // The tree goes down only: the root's parent, this process, is outside the root's tree.
    EXPECT_FALSE(Platform::IsProcessInTree(self, root.Id()));
    EXPECT_FALSE(Platform::IsProcessInTree(stranger.Id(), root.Id()));
    // Nor does it count the other way: the root is not in the tree of its own child.
    EXPECT_FALSE(Platform::IsProcessInTree(root.Id(), grandchild));
    root.Terminate();
}

}
