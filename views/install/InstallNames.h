#pragma once

#include <QString>

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace ZEMClient::Views {

// The names an install gives what it makes while it runs. Only these are ever
// taken for leftovers of an interrupted install, so each is a fixed prefix
// and a run of lower-case hexadecimal digits that no user's name is likely to
// match by chance.
namespace InstallNames {

    // In mods: ".temp_" and a GUID (NewTemporaryFolderName); the archive is
    // unpacked into UnpackedFolder inside it, and a mod it replaces waits in
    // ReplacedFolder inside it until the new one is in.
    inline constexpr std::string_view TemporaryPrefix = ".temp_";
    inline constexpr int TemporaryDigits = 32;
    inline constexpr const char* UnpackedFolder = "unpacked";
    inline constexpr const char* ReplacedFolder = "replaced";

    // Beside pml: ".zem-loader-" and a GUID. NewFiles holds the unpacked
    // archive, OldFiles what it replaces, Journal the moves under way.
    inline constexpr std::string_view LoaderStagingPrefix = ".zem-loader-";
    inline constexpr int LoaderStagingDigits = 32;
    inline constexpr const char* NewFiles = "new";
    inline constexpr const char* OldFiles = "old";
    inline constexpr const char* Journal = "journal";

    // In either folder: the file whose lock tells that an install holds the
    // folder now (InstallLock).
    inline constexpr const char* LockFile = "in-use";

    // A file being unpacked, beside its place.
    inline constexpr std::string_view SideFilePrefix = ".zem-partial-";
    inline constexpr int SideFileDigits = 16;

    // Whether the last part of the path is the prefix and exactly that many
    // lower-case hexadecimal digits.
    inline bool Matches(const std::filesystem::path& path, std::string_view prefix, int digits)
    {
        const std::filesystem::path file = path.filename();
        const auto& name = file.native();
        if (name.size() != prefix.size() + std::size_t(digits))
            return false;
        if (!std::equal(prefix.begin(), prefix.end(), name.begin()))
            return false;
        return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
            [](auto c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }

    inline bool IsTemporaryFolder(const std::filesystem::path& path)
    {
        return Matches(path, TemporaryPrefix, TemporaryDigits);
    }
    inline bool IsLoaderStaging(const std::filesystem::path& path)
    {
        return Matches(path, LoaderStagingPrefix, LoaderStagingDigits);
    }
    inline bool IsSideFile(const std::filesystem::path& path)
    {
        return Matches(path, SideFilePrefix, SideFileDigits);
    }

}

// ".zem-loader-" and a new GUID in 32 lower-case hexadecimal digits.
QString NewLoaderStagingName();

}
