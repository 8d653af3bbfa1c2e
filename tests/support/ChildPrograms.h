#pragma once

// Real programs for tests that start, list or look for processes: a recorder
// that notes how it was started (it stands in for xdg-open, dbus-send, the
// updater), and an idle program whose copies stand in for the game.

#include "platform/Process.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ZEMClient::Testing {

// How the recorder was started once.
struct Invocation {
    std::string Program; // its argv[0]
    std::filesystem::path WorkingDirectory;
    std::vector<std::string> Arguments;
};

// The recorder and the idle program as built.
std::filesystem::path RecorderProgram();
std::filesystem::path IdleProgram();

// Copies a program into the folder under the name ("xdg-open", "updater.exe"),
// executable, and gives the copy's path. On Windows ".exe" is added to a name
// without it.
std::filesystem::path InstallProgram(const std::filesystem::path& program, const std::filesystem::path& folder, const std::string& name);

// Everything the recorder wrote to the record file, in order; a missing file
// is no invocation. Throws std::runtime_error when the file is not a record.
std::vector<Invocation> ReadInvocations(const std::filesystem::path& recordFile);

#ifndef _WIN32
// The ids of the processes that run this program file, as /proc lists them.
std::vector<std::string> ProcessesRunning(const std::filesystem::path& program);
#endif

// Sets (or, with no value, removes) an environment variable for a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A running copy of the idle program under the given name (the game is
// "palewire"; "palewire.exe" and other spellings work too) in the folder.
// The process is ended and waited for when this object goes.
class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& folder, const std::string& name);
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;
    ~NamedProcess();

    std::uint32_t Id() const { return m_child.Id(); }
    // Ends the process and waits (at most ten seconds) until it is gone;
    // whether it went.
    bool Stop();

private:
    Platform::ChildProcess m_child;
    bool m_stopped = false;
};

// Ends a child at once and waits (at most ten seconds) for it; whether it ended.
bool Kill(Platform::ChildProcess& child);

// A fresh empty folder under the system's temp folder, removed with what it holds.
class TempFolder {
public:
    explicit TempFolder(const std::string& label);
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}
