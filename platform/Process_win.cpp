/*
 * Starts a child process with CreateProcessW and tracks it through its process handle. Start makes
 * the program path absolute, builds one command line from the quoted program and each argument
 * quoted by AppendQuoted, and keeps only the process handle and id in a State that closes the
 * handle when destroyed. HasExited, WaitForExit and ExitCode each ask the handle through
 * WaitForSingleObject, so no status is cached; Terminate ends the process and then waits on the
 * handle.
 */
#include "platform/Process.h"

#include "platform/WideText.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace Platform {

// Owns the process handle; copying is deleted so that CloseHandle runs only once.
struct ChildProcess::State {
    HANDLE Process = nullptr;
    DWORD Id = 0;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (Process)
            CloseHandle(Process);
    }
};

namespace {

    // GetLastError codes belong to the system category.
    [[noreturn]] void ThrowStartFailure(DWORD error, const ProcessStart& start)
    {
        throw std::system_error(static_cast<int>(error), std::system_category(), "cannot start \"" + Utf8(start.Program.native()) + "\"");
    }

    // Quotes one argument so that CommandLineToArgvW, and the C runtime's
    // own parsing, give it back unchanged: backslashes are literal except
    // before a quote, where each one must be doubled.
    void AppendQuoted(std::wstring& commandLine, const std::wstring& argument)
    {
        if (!commandLine.empty())
            commandLine += L' ';
        // An argument without whitespace or quotes goes in bare; an empty one still gets quotes so
        // it is not dropped.
        if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            commandLine += argument;
            return;
        }
        commandLine += L'"';
        size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Example: a\"b has one backslash before the quote, which becomes three backslashes
            // and the quote, giving a\\\"b.
            if (c == L'"')
                commandLine.append(backslashes * 2 + 1, L'\\');
            else
                commandLine.append(backslashes, L'\\');
            backslashes = 0;
            commandLine += c;
        }
        // Before the closing quote, backslashes are doubled as well.
        commandLine.append(backslashes * 2, L'\\');
        commandLine += L'"';
    }

}

ChildProcess ChildProcess::Start(const ProcessStart& start)
{
    const std::wstring program = std::filesystem::absolute(start.Program).native();
    // The program name is read up to the next quote, without escapes, and a
    // Windows path holds no quote.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::string& argument : start.Arguments) {
        // An argument that is not valid UTF-8 throws before any process is created.
        const std::optional<std::wstring> wide = Widen(argument);
        if (!wide)
            ThrowStartFailure(ERROR_NO_UNICODE_TRANSLATION, start);
        AppendQuoted(commandLine, *wide);
    }

    STARTUPINFOW startup {};
    startup.cb = sizeof(startup);
    DWORD flags = 0;
    // Hides the window the child may show and keeps a console program from opening a console
    // window.
    if (start.Hidden) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        flags |= CREATE_NO_WINDOW;
    }
    // folder stays alive until CreateProcessW returns; a null folder lets the child start in our
    // current folder.
    const std::wstring folder = start.WorkingDirectory ? start.WorkingDirectory->native() : std::wstring();
    PROCESS_INFORMATION information {};
    // Handles are not inherited, a null environment gives the child ours, and the command line is
    // passed as a writable buffer.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
            start.WorkingDirectory ? folder.c_str() : nullptr, &startup, &information))
        ThrowStartFailure(GetLastError(), start);
    // Only the process handle is kept; the thread handle is closed at once.
    CloseHandle(information.hThread);
    auto state = std::make_unique<State>();
    state->Process = information.hProcess;
    state->Id = information.dwProcessId;
    return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
// Destruction only closes the handle; the child keeps running.
ChildProcess::~ChildProcess() = default;

std::uint32_t ChildProcess::Id() const
{
    return m_state->Id;
}

bool ChildProcess::HasExited()
{
    // A zero timeout polls; any result other than WAIT_OBJECT_0, including WAIT_FAILED, counts as
    // still running.
    return WaitForSingleObject(m_state->Process, 0) == WAIT_OBJECT_0;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds limit)
{
    // A negative limit becomes 0, and anything at or above INFINITE is capped at INFINITE - 1 so a
    // huge limit never means wait forever.
    const auto milliseconds = limit.count() < 0 ? 0 : limit.count();
    const DWORD wait = milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
    return WaitForSingleObject(m_state->Process, wait) == WAIT_OBJECT_0;
}

std::optional<int> ChildProcess::ExitCode()
{
    DWORD code = 0;
    if (!HasExited() || !GetExitCodeProcess(m_state->Process, &code))
        return std::nullopt;
    // The DWORD code is cast to int, so a code above INT_MAX comes back negative.
    return static_cast<int>(code);
}

void ChildProcess::Terminate()
{
    if (HasExited())
        return;
    // A child that ended on its own just now refuses with access denied.
    if (!TerminateProcess(m_state->Process, 1) && !HasExited())
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Ending process " + std::to_string(m_state->Id));
    // The system ends it asynchronously, but promptly.
    if (WaitForSingleObject(m_state->Process, 30000) != WAIT_OBJECT_0)
        throw std::system_error(static_cast<int>(ERROR_TIMEOUT), std::system_category(), "Ending process " + std::to_string(m_state->Id));
}

std::uint32_t CurrentProcessId()
{
    return GetCurrentProcessId();
}

}
