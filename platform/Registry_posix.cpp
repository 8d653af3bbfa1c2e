#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

    std::optional<std::filesystem::path> RegistryFilePath()
    {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            return std::nullopt;
        return std::filesystem::path(home) / ".steam" / "registry.vdf";
    }

    // Steam's own file holds a few kilobytes; anything near this is no registry.
    constexpr std::size_t MaximumFileSize = 16 * 1024 * 1024;

    class FileDescriptor {
    public:
        explicit FileDescriptor(int fd)
            : m_fd(fd)
        {
        }
        ~FileDescriptor()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        FileDescriptor(const FileDescriptor&) = delete;
        FileDescriptor& operator=(const FileDescriptor&) = delete;
        int Get() const { return m_fd; }

    private:
        int m_fd;
    };

    // A regular file up to the bound, else none: a FIFO or a device put in the
    // file's place must neither block the lookup nor feed it without end.
    std::optional<std::string> ReadRegularFile(const std::filesystem::path& file)
    {
        // Non-blocking, so that opening a FIFO returns at once; the type is then checked on what was opened.
        const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.Get() < 0)
            return std::nullopt;
        struct stat info { };
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > MaximumFileSize)
            return std::nullopt;
        std::string bytes;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                return bytes;
            // The file may have grown since it was measured.
            if (bytes.size() + std::size_t(got) > MaximumFileSize)
                return std::nullopt;
            bytes.append(buffer, std::size_t(got));
        }
    }

    // Registry key paths separate their segments with backslashes; empty
    // segments (doubled or trailing separators) name nothing.
    void AppendSegments(const std::string& subKey, std::vector<std::string>& path)
    {
        std::string segment;
        for (const char c : subKey) {
            if (c == '\\') {
                if (!segment.empty())
                    path.push_back(std::move(segment));
                segment.clear();
            } else {
                segment.push_back(c);
            }
        }
        if (!segment.empty())
            path.push_back(std::move(segment));
    }

}

// Steam for Linux keeps one tree for every view, so the view does not matter here.
std::optional<std::string> ReadRegistryValue(
    RegistryHive hive, RegistryView, const std::string& subKey, const std::string& valueName, const RegistryFileLookup& lookupInFile)
{
    try {
        if (!lookupInFile)
            return std::nullopt;
        const auto file = RegistryFilePath();
        if (!file)
            return std::nullopt;
        const auto bytes = ReadRegularFile(*file);
        if (!bytes)
            return std::nullopt;
        std::vector<std::string> valuePath { "Registry", hive == RegistryHive::CurrentUser ? "HKCU" : "HKLM" };
        AppendSegments(subKey, valuePath);
        valuePath.push_back(valueName);
        return lookupInFile(*bytes, valuePath);
    } catch (...) {
        // A registry read never fails a lookup: a broken file is a missing value.
        return std::nullopt;
    }
}

}
