#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// How to start a program: directly, never through a shell, each argument
// arriving in the child exactly as given (UTF-8 here).
struct ProcessStart {
    // The program's file; it is never looked for on PATH, and a relative one
    // is taken from our working folder, not the child's.
    std::filesystem::path Program;
    std::vector<std::string> Arguments;
    // The child's working folder; none keeps ours.
    std::optional<std::filesystem::path> WorkingDirectory;
    // No console and no window for the child.
    bool Hidden = false;
};

// A program this process started. It is never waited for on the caller's
// behalf and never ended unless Terminate is called; dropping it leaves the
// child running (and, where the system needs it, reaped once it exits).
class ChildProcess final {
public:
    // Throws std::system_error, naming the program, when it cannot be started.
    static ChildProcess Start(const ProcessStart& start);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;
    ~ChildProcess();

    std::uint32_t Id() const;
    // Whether the child has ended; never blocks.
    bool HasExited();
    // Waits at most the limit for the child to end; whether it has.
    bool WaitForExit(std::chrono::milliseconds limit);
    // The child's exit code once it has ended (none while it runs, or when it
    // was ended by a signal).
    std::optional<int> ExitCode();
    // Ends the child at once, if it still runs, and returns once it has
    // ended (and been reaped). Throws std::system_error when it cannot.
    void Terminate();

private:
    struct State;
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The id of this process.
std::uint32_t CurrentProcessId();

}
