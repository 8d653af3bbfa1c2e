#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

    std::optional<std::filesystem::path> RegistryFilePath()
    {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            return std::nullopt;
        return std::filesystem::path(home) / ".steam" / "registry.vdf";
    }

    std::optional<std::string> ReadWholeFile(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (in.bad())
            return std::nullopt;
        return std::move(bytes).str();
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
        const auto bytes = ReadWholeFile(*file);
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
