#include "platform/ProcessList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

    // The name without folder and extension, in lower case. Both separators
    // count, since a program under a Windows compatibility layer may carry a
    // Windows path in its argv[0].
    std::string Key(std::string_view name)
    {
        if (const size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
        if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0)
            name = name.substr(0, dot);
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return key;
    }

    // The file's bytes, or what could be read before a failure: a process that
    // ends while its files are read makes the read fail with ESRCH.
    std::string ReadAll(const std::filesystem::path& path)
    {
        std::string bytes;
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t read = ::read(descriptor, buffer, sizeof buffer);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(read));
        }
        ::close(descriptor);
        return bytes;
    }

    // A zombie has ended; only its parent has not yet noticed.
    bool HasEnded(const std::filesystem::path& process)
    {
        const std::string stat = ReadAll(process / "stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
    }

    bool HasName(const std::filesystem::path& process, const std::string& wanted)
    {
        std::string comm = ReadAll(process / "comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (!comm.empty() && Key(comm) == wanted)
            return true;

        std::error_code error;
        std::string executable = std::filesystem::read_symlink(process / "exe", error).string();
        constexpr std::string_view deleted = " (deleted)";
        if (executable.ends_with(deleted))
            executable.resize(executable.size() - deleted.size());
        if (!error && !executable.empty() && Key(executable) == wanted)
            return true;

        const std::string commandLine = ReadAll(process / "cmdline");
        const std::string first = commandLine.substr(0, commandLine.find('\0'));
        return !first.empty() && Key(first) == wanted;
    }

    // The parent's id from /proc/<id>/stat, after the name in parentheses
    // (which may itself hold blanks and parentheses); none when unreadable.
    std::optional<std::uint32_t> ParentOf(std::uint32_t process)
    {
        const std::string stat = ReadAll(std::filesystem::path("/proc") / std::to_string(process) / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            return std::nullopt;
        // ") S 1234 ..."
        const size_t start = stat.find(' ', close + 2);
        if (start == std::string::npos)
            return std::nullopt;
        std::uint32_t parent = 0;
        const char* first = stat.data() + start + 1;
        const auto [end, error] = std::from_chars(first, stat.data() + stat.size(), parent);
        if (error != std::errc() || end == first)
            return std::nullopt;
        return parent;
    }

}

bool IsProcessInTree(std::uint32_t process, std::uint32_t root)
{
    // A process whose parent ends is given to another, so a chain of living
    // parents is the true line of descent; the bound only guards a loop.
    for (int depth = 0; depth < 256 && process != 0; ++depth) {
        if (process == root)
            return true;
        const std::optional<std::uint32_t> parent = ParentOf(process);
        if (!parent || *parent == process)
            return false;
        process = *parent;
    }
    return false;
}

bool IsProcessRunning(std::string_view name)
{
    const std::string wanted = Key(name);
    if (wanted.empty())
        return false;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error); !error && entry != std::filesystem::directory_iterator();
         entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        // A process may end at any point while it is read; what it left is then simply empty.
        if (HasName(entry->path(), wanted) && !HasEnded(entry->path()))
            return true;
    }
    return false;
}

}
