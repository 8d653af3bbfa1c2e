/*
 * Starts a child process with posix_spawn and tracks it by pid until it has been reaped. Start
 * fills the spawn settings through Prepare, makes the program path absolute and spawns with the
 * parent's environment; the pid goes into a heap State that ChildProcess owns. HasExited polls
 * waitpid without blocking and caches the raw wait status in State::Status, and WaitForExit,
 * ExitCode and Terminate all build on that cache. A child still running when its ChildProcess is
 * destroyed is reaped later by a detached thread.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child gets the parent's environment unchanged.
extern char** environ;

namespace Platform {

struct ChildProcess::State {
    pid_t Pid = 0;
    // Empty while the child may still run; once reaped it holds the raw waitpid status, or -1 when
    // the child was reaped elsewhere.
    std::optional<int> Status;
};

namespace {

    // Owns the attributes and file actions of one posix_spawn call.
    class SpawnSettings {
    public:
        // Both objects are initialised here and destroyed in the destructor; copying is deleted so
        // that destroy never runs twice on the same objects.
        SpawnSettings()
        {
            posix_spawn_file_actions_init(&m_actions);
            posix_spawnattr_init(&m_attributes);
        }
        SpawnSettings(const SpawnSettings&) = delete;
        SpawnSettings& operator=(const SpawnSettings&) = delete;
        ~SpawnSettings()
        {
            posix_spawnattr_destroy(&m_attributes);
            posix_spawn_file_actions_destroy(&m_actions);
        }

        posix_spawn_file_actions_t* Actions() { return &m_actions; }
        posix_spawnattr_t* Attributes() { return &m_attributes; }

    private:
        posix_spawn_file_actions_t m_actions;
        posix_spawnattr_t m_attributes;
    };

    [[noreturn]] void ThrowStartFailure(int error, const ProcessStart& start)
    {
        throw std::system_error(error, std::generic_category(), "cannot start \"" + start.Program.string() + "\"");
    }

    // The child's descriptors stay ours (as on Windows, where handles are not
    // inherited), and a SIGPIPE that we ignore acts normally there.
    void Prepare(SpawnSettings& settings, const ProcessStart& start)
    {
        // Closes every descriptor from 3 upward in the child, keeping stdin, stdout and stderr;
        // each later step runs only while error is still 0, so the first failure is the one
        // thrown.
        int error = posix_spawn_file_actions_addclosefrom_np(settings.Actions(), 3);
        if (error == 0 && start.WorkingDirectory)
            error = posix_spawn_file_actions_addchdir_np(settings.Actions(), start.WorkingDirectory->c_str());
        // SIGPIPE is reset to its default action in the child, and the empty mask means the child
        // starts with no blocked signals, whatever the calling thread blocks.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t mask;
        sigemptyset(&mask);
        if (error == 0)
            error = posix_spawnattr_setsigdefault(settings.Attributes(), &defaults);
        if (error == 0)
            error = posix_spawnattr_setsigmask(settings.Attributes(), &mask);
        if (error == 0)
            error = posix_spawnattr_setflags(settings.Attributes(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (error != 0)
            ThrowStartFailure(error, start);
    }

}

ChildProcess ChildProcess::Start(const ProcessStart& start)
{
    SpawnSettings settings;
    Prepare(settings, start);

    // The child changes folder before it runs the program, so a relative
    // program is made absolute here, against our own folder.
    std::string program = std::filesystem::absolute(start.Program).string();
    // argv is the absolute program, each argument, then the terminating nullptr, hence the extra 2
    // slots.
    std::vector<char*> argv;
    argv.reserve(start.Arguments.size() + 2);
    argv.push_back(program.data());
    // The copy gives non-const char pointers for argv and lives until posix_spawn has returned.
    std::vector<std::string> arguments = start.Arguments;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn reports failure through its return value, not through errno.
    if (const int error = posix_spawn(&pid, program.c_str(), settings.Actions(), settings.Attributes(), argv.data(), environ); error != 0)
        ThrowStartFailure(error, start);
    auto state = std::make_unique<State>();
    state->Pid = pid;
    return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

// Moving the current child into a temporary sends it through the destructor before other's state
// is taken, so a running child is still reaped.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        ChildProcess dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    // m_state is null after a move; an exited child needs no reaping.
    if (!m_state || HasExited())
        return;
    // Nobody asks after this child any more; reap it whenever it ends, so it
    // never lingers as a zombie.
    std::thread([pid = m_state->Pid] {
        // The status is discarded; waitpid is retried only when a signal interrupts it.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }).detach();
}

std::uint32_t ChildProcess::Id() const
{
    return static_cast<std::uint32_t>(m_state->Pid);
}

bool ChildProcess::HasExited()
{
    if (m_state->Status)
        return true;
    int status = 0;
    pid_t result = 0;
    do
        result = ::waitpid(m_state->Pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running.
    if (result == 0)
        return false;
    // ECHILD: someone else reaped it, so it has ended all the same.
    m_state->Status = result == m_state->Pid ? status : -1;
    return true;
}

// Polls every 5 ms; a zero or negative limit makes one check after the first HasExited.
bool ChildProcess::WaitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!HasExited()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::optional<int> ChildProcess::ExitCode()
{
    // A status of -1, or a child ended by a signal, gives none; after Terminate's SIGKILL, for
    // example, WIFEXITED is false.
    if (!HasExited() || *m_state->Status < 0 || !WIFEXITED(*m_state->Status))
        return std::nullopt;
    return WEXITSTATUS(*m_state->Status);
}

void ChildProcess::Terminate()
{
    if (HasExited())
        return;
    // ESRCH is not treated as a failure.
    if (::kill(m_state->Pid, SIGKILL) != 0 && errno != ESRCH)
        throw std::system_error(errno, std::generic_category(), "Ending process " + std::to_string(m_state->Pid));
    int status = 0;
    pid_t result = 0;
    // SIGKILL cannot be caught, so this blocking wait ends once the child is gone.
    do
        result = ::waitpid(m_state->Pid, &status, 0);
    while (result < 0 && errno == EINTR);
    m_state->Status = result == m_state->Pid ? status : -1;
}

std::uint32_t CurrentProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

}
