/*
 * Helps tests start and inspect real child programs. InstallProgram copies a built program under a
 * new name. NamedProcess uses it to run a named copy of the idle program and ends that copy
 * through Kill, which terminates by force and waits up to StopLimit. ReadInvocations decodes the
 * recorder's record file field by field through ReadField. ScopedEnvironment, TempFolder and
 * NamedProcess undo what they set up when destroyed.
 */
#include "ChildPrograms.h"

#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace ZEMClient::Testing {

namespace {

    // The longest Kill waits for a terminated child to be gone.
    constexpr std::chrono::seconds StopLimit(10);

    std::filesystem::path FromUtf8(const std::string& text)
    {
        // Building from a u8string makes the bytes read as UTF-8 whatever the platform's narrow
        // encoding is.
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }

    // Reads "<length>:<bytes>\n" from the record at the position.
    std::string ReadField(const std::string& record, size_t& position)
    {
        // For example, "5:hello\n" starting at position gives "hello" and moves position to
        // colon+2+5, just past the newline.
        const size_t colon = record.find(':', position);
        if (colon == std::string::npos)
            throw std::runtime_error("truncated record");
        // std::stoul throws std::invalid_argument when the length does not start with digits.
        const size_t length = std::stoul(record.substr(position, colon - position));
        // The newline's index must lie inside the record, so a length running past the end or a
        // missing newline throws.
        if (colon + 1 + length >= record.size() || record[colon + 1 + length] != '\n')
            throw std::runtime_error("truncated record field");
        std::string field = record.substr(colon + 1, length);
        position = colon + 2 + length;
        return field;
    }

}

std::filesystem::path RecorderProgram()
{
    return std::filesystem::path(ZEM_RECORDER_PROGRAM);
}

std::filesystem::path IdleProgram()
{
    return std::filesystem::path(ZEM_IDLE_PROGRAM);
}

std::filesystem::path InstallProgram(const std::filesystem::path& program, const std::filesystem::path& folder, const std::string& name)
{
    std::filesystem::path target = folder / FromUtf8(name);
#ifdef _WIN32
    // The extension is compared in lower case, so "UPDATER.EXE" keeps its name while "palewire"
    // becomes "palewire.exe".
    std::wstring extension = target.extension().native();
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(c));
    if (extension != L".exe")
        target += ".exe";
#endif
    std::filesystem::create_directories(folder);
    // An existing copy is replaced, so tests can install the same name twice.
    std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    // Adds owner read, write and execute so the copy can run even when the source lacked those
    // bits.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return target;
}

std::vector<Invocation> ReadInvocations(const std::filesystem::path& recordFile)
{
    std::vector<Invocation> invocations;
    std::ifstream file(recordFile, std::ios::binary);
    if (!file)
        return invocations;
    const std::string record((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t position = 0;
    while (position < record.size()) {
        const size_t newline = record.find('\n', position);
        if (newline == std::string::npos)
            throw std::runtime_error("truncated record");
        // Each invocation starts with a line giving its field count: program, working directory,
        // then one field per argument. A count of 3 means one argument.
        const size_t fields = std::stoul(record.substr(position, newline - position));
        if (fields < 2)
            throw std::runtime_error("record without program and folder");
        position = newline + 1;
        Invocation invocation;
        invocation.Program = ReadField(record, position);
        invocation.WorkingDirectory = FromUtf8(ReadField(record, position));
        for (size_t i = 2; i < fields; ++i)
            invocation.Arguments.push_back(ReadField(record, position));
        invocations.push_back(std::move(invocation));
    }
    return invocations;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name))
{
    // The old value is copied into m_old at once, before setting the new one can change what
    // getenv points to.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
#ifdef _WIN32
    // _putenv_s with an empty value removes the variable, so on Windows an empty string and no
    // value behave alike.
    _putenv_s(m_name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
#endif
}

ScopedEnvironment::~ScopedEnvironment()
{
#ifdef _WIN32
    _putenv_s(m_name.c_str(), m_old ? m_old->c_str() : "");
#else
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
#endif
}

// The idle program is asked to sleep 300 seconds, so the copy runs until Stop or the destructor
// ends it.
NamedProcess::NamedProcess(const std::filesystem::path& folder, const std::string& name)
    : m_child(Platform::ChildProcess::Start({ .Program = InstallProgram(IdleProgram(), folder, name), .Arguments = { "300" } }))
{
}

NamedProcess::~NamedProcess()
{
    Stop();
}

bool NamedProcess::Stop()
{
    // Once a Kill succeeds, later calls do nothing. A failed Kill is tried again on the next call,
    // including the one from the destructor.
    if (!m_stopped)
        m_stopped = Kill(m_child);
    return m_stopped;
}

bool Kill(Platform::ChildProcess& child)
{
    // A child already gone is reported as ended without sending anything.
    if (child.HasExited())
        return true;
#ifdef _WIN32
    // If the process cannot be opened, nothing is terminated, but the wait below still decides the
    // result.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child.Id())) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(child.Id()), SIGKILL);
#endif
    // True only if the child is gone within StopLimit.
    return child.WaitForExit(StopLimit);
}

TempFolder::TempFolder(const std::string& label)
{
    // The counter keeps folders apart within one process, the process id keeps them apart across
    // processes, and the random number keeps them apart from leftovers of earlier runs.
    static std::atomic<unsigned> counter = 0;
    std::random_device random;
    m_path = std::filesystem::temp_directory_path()
        / ("zem-" + label + "-" + std::to_string(Platform::CurrentProcessId()) + "-" + std::to_string(counter++) + "-"
            + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ignored);
}

#ifndef _WIN32
std::vector<std::string> ProcessesRunning(const std::filesystem::path& program)
{
    // canonical throws if the program does not exist. It resolves links so the result can equal
    // the target of /proc/<pid>/exe.
    const std::filesystem::path wanted = std::filesystem::canonical(program);
    std::vector<std::string> running;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        // Entries that are not processes, or whose link cannot be read, give an empty path and
        // never match.
        if (std::filesystem::read_symlink(entry.path() / "exe", error) == wanted)
            running.push_back(entry.path().filename().string());
    }
    return running;
}
#endif

}
