/*
 * Tests ChildProcess: that arguments arrive unchanged, that the working folder and relative
 * program paths are applied, that exit status, Terminate and start failures behave as callers
 * expect, and that dropped children get reaped. Most runs start the recorder program, which the
 * tests direct through environment variables: ZEM_RECORD_FILE for where it records its invocation
 * and ZEM_RECORD_EXIT_CODE for the code it ends with. RunRecorder starts it, waits for it and
 * reads back exactly one invocation for the checks.
 */
#include "platform/Process.h"

#include "ChildPrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

using Platform::ChildProcess;
using Platform::ProcessStart;
using ZEMClient::Testing::Invocation;
using ZEMClient::Testing::ReadInvocations;
using ZEMClient::Testing::RecorderProgram;
using ZEMClient::Testing::ScopedEnvironment;
using ZEMClient::Testing::TempFolder;

namespace {

// The bound on every wait for a child to end, so a hung child fails the test instead of stalling
// it.
constexpr std::chrono::seconds ExitLimit(30);

// Takes the text as UTF-8 bytes, so the same non-ASCII name comes out on each platform.
std::filesystem::path FromUtf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Runs the recorder to its end and gives what it recorded.
Invocation RunRecorder(const TempFolder& temp, ProcessStart start)
{
    const std::filesystem::path record = temp.Path() / "record";
    // Drops any record from the previous case, so that exactly one invocation is expected.
    std::filesystem::remove(record);
    const ScopedEnvironment recordFile("ZEM_RECORD_FILE", record.string());
    // The program is always the recorder; callers give only arguments, visibility and working
    // folder.
    start.Program = RecorderProgram();
    ChildProcess child = ChildProcess::Start(start);
    EXPECT_TRUE(child.WaitForExit(ExitLimit));
    EXPECT_EQ(child.ExitCode(), 0);
    const std::vector<Invocation> invocations = ReadInvocations(record);
    // Zero or several invocations throw rather than calling front() on what is there.
    if (invocations.size() != 1)
        throw std::runtime_error("the recorder ran " + std::to_string(invocations.size()) + " times");
    return invocations.front();
}

TEST(ChildProcess, EveryArgumentArrivesAsGiven)
{
    const TempFolder temp("process-arguments");
    // Built at run time, as callers build them from paths and settings.
    std::string longArgument;
    for (int i = 0; i < 300; ++i)
        longArgument += "segment " + std::to_string(i) + " \"q\" \\ ";
    // The cases cover no arguments, empty ones, surrounding blanks and tabs, embedded and lone
    // quotes, and backslashes at the end or before a quote, which command-line quoting on Windows
    // must double; then non-ASCII UTF-8 and one very long argument.
    const std::vector<std::vector<std::string>> cases {
        {},
        { "--apply", "--handoff", "C:\\Program Files\\ZEM Client\\handoff.json", "--token", "abc" },
        { "" },
        { "", "" },
        { "with blank", "  leading and trailing  ", "\ttab" },
        { "\"quoted\"", "\"", "a\"b", "\"\"\"" },
        { "trailing\\", "trailing blank \\", "two\\\\", "\\\"", "C:\\folder with blank\\" },
        { "\xE6\xA8\xA1\xE7\xBB\x84 \xE5\x90\x8D\xE5\xAD\x97", "caf\xC3\xA9", "\xF0\x9F\x8E\xAE" },
        { "ZEMClient_PML_Pipe" },
        { longArgument },
    };
    // Every case runs both shown and hidden, so the hidden start path quotes its arguments the
    // same way.
    for (const bool hidden : { false, true }) {
        for (const std::vector<std::string>& arguments : cases) {
            const Invocation invocation = RunRecorder(temp, { .Arguments = arguments, .Hidden = hidden });
            EXPECT_EQ(invocation.Arguments, arguments) << "hidden: " << hidden;
        }
    }
}

TEST(ChildProcess, RunsInTheGivenWorkingFolder)
{
    const TempFolder temp("process-folder");
    const std::filesystem::path folder = temp.Path() / FromUtf8("work folder \xE6\x9B\xB4\xE6\x96\xB0");
    std::filesystem::create_directories(folder);

    const Invocation there = RunRecorder(temp, { .WorkingDirectory = folder });
    // equivalent rather than ==, since the recorded spelling of the folder may differ from the one
    // given.
    EXPECT_TRUE(std::filesystem::equivalent(there.WorkingDirectory, folder)) << there.WorkingDirectory;

    // Without a working folder the child takes this process's current one.
    const Invocation here = RunRecorder(temp, {});
    EXPECT_TRUE(std::filesystem::equivalent(here.WorkingDirectory, std::filesystem::current_path())) << here.WorkingDirectory;
}

TEST(ChildProcess, ARelativeProgramIsFoundFromOurFolderNotTheChilds)
{
    const TempFolder temp("process-relative");
    // Relative to this process's current folder, from where the recorder is found.
    const std::filesystem::path relative = std::filesystem::relative(RecorderProgram());
    ASSERT_FALSE(relative.empty());
    ASSERT_TRUE(relative.is_relative());
    const std::filesystem::path record = temp.Path() / "record";
    const ScopedEnvironment recordFile("ZEM_RECORD_FILE", record.string());

    // The child's working folder is the temporary one, from which the relative path would not lead
    // to the recorder; starting it still works only if the path is resolved from this process's
    // folder.
    ChildProcess child = ChildProcess::Start({ .Program = relative, .WorkingDirectory = temp.Path() });
    ASSERT_TRUE(child.WaitForExit(ExitLimit));
    EXPECT_EQ(child.ExitCode(), 0);
    ASSERT_EQ(ReadInvocations(record).size(), 1u);
    EXPECT_TRUE(std::filesystem::equivalent(ReadInvocations(record).front().WorkingDirectory, temp.Path()));
}

TEST(ChildProcess, TellsWhetherItHasExitedAndItsCode)
{
    const TempFolder temp("process-exit");
    // A program that keeps running for the checks while it is alive: no exit, a short wait that
    // fails, no exit code.
    ChildProcess idle = ChildProcess::Start({ .Program = ZEMClient::Testing::IdleProgram(), .Arguments = { "300" } });
    EXPECT_FALSE(idle.HasExited());
    EXPECT_FALSE(idle.WaitForExit(std::chrono::milliseconds(50)));
    EXPECT_EQ(idle.ExitCode(), std::nullopt);
    EXPECT_NE(idle.Id(), Platform::CurrentProcessId());
    // Kill is a test helper; after it HasExited must report the end.
    ASSERT_TRUE(ZEMClient::Testing::Kill(idle));
    EXPECT_TRUE(idle.HasExited());

    // The recorder ends with the code given here, and ExitCode must return it once the child has
    // ended.
    const ScopedEnvironment exitCode("ZEM_RECORD_EXIT_CODE", "7");
    ChildProcess recorder = ChildProcess::Start({ .Program = RecorderProgram() });
    ASSERT_TRUE(recorder.WaitForExit(ExitLimit));
    EXPECT_TRUE(recorder.HasExited());
    EXPECT_EQ(recorder.ExitCode(), 7);
}

TEST(ChildProcess, TerminateEndsARunningChildBeforeItReturns)
{
    ChildProcess idle = ChildProcess::Start({ .Program = ZEMClient::Testing::IdleProgram(), .Arguments = { "300" } });
    ASSERT_FALSE(idle.HasExited());
    // Terminate returns only after the child has ended, so HasExited holds at once without a wait.
    idle.Terminate();
    // No waiting: it has ended by the time Terminate returns.
    EXPECT_TRUE(idle.HasExited());
#ifdef _WIN32
    EXPECT_EQ(idle.ExitCode(), 1);
#else
    // On POSIX a terminated child has no exit code.
    EXPECT_EQ(idle.ExitCode(), std::nullopt);
    // Reaped as well, not left as a zombie.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(idle.Id())));
#endif
    // A child that has ended already is left as it is.
    EXPECT_NO_THROW(idle.Terminate());

    const ScopedEnvironment exitCode("ZEM_RECORD_EXIT_CODE", "7");
    ChildProcess recorder = ChildProcess::Start({ .Program = RecorderProgram() });
    ASSERT_TRUE(recorder.WaitForExit(ExitLimit));
    // Terminating a child that has already ended keeps the code it ended with.
    recorder.Terminate();
    EXPECT_EQ(recorder.ExitCode(), 7);
}

TEST(ChildProcess, AProgramThatCannotStartThrowsNamingIt)
{
    const TempFolder temp("process-missing");
    // A missing file, a missing file with a non-ASCII name, and a folder in place of a program.
    const std::vector<std::filesystem::path> programs {
        temp.Path() / "no such program",
        temp.Path() / FromUtf8("\xE6\x9B\xB4\xE6\x96\xB0 updater.exe"),
        temp.Path(),
    };
    for (const std::filesystem::path& program : programs) {
        try {
            ChildProcess::Start({ .Program = program });
            ADD_FAILURE() << program << " started";
        } catch (const std::system_error& error) {
            // The message must name the program by its file name in UTF-8, so a user can tell
            // which start failed.
            EXPECT_NE(std::string(error.what()).find(Utf8(program.filename())), std::string::npos) << error.what();
        }
    }

    const std::filesystem::path missingFolder = temp.Path() / "missing folder";
    // A missing working folder must throw as well rather than start the program somewhere else.
    EXPECT_THROW(ChildProcess::Start({ .Program = RecorderProgram(), .WorkingDirectory = missingFolder }), std::system_error);
}

#ifndef _WIN32
TEST(ChildProcess, ADroppedChildIsReapedWhenItEnds)
{
    const ScopedEnvironment exitCode("ZEM_RECORD_EXIT_CODE", "0");
    std::uint32_t id = 0;
    {
        // The ChildProcess is destroyed at the end of this block, whether the recorder has ended
        // by then or not.
        ChildProcess child = ChildProcess::Start({ .Program = RecorderProgram() });
        id = child.Id();
    }
    // Until it is reaped, an ended child stays in /proc as a zombie.
    const std::filesystem::path entry = "/proc/" + std::to_string(id);
    const auto deadline = std::chrono::steady_clock::now() + ExitLimit;
    // Polls every 10 ms up to the 30 s limit; the entry vanishes only once the ended child has
    // been reaped.
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(entry)) << "process " << id << " was left unreaped";
}
#endif

}
