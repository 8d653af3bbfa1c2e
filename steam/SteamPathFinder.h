#pragma once

#include "platform/Registry.h"

#include <QString>

#include <optional>

namespace SteamPathHelper {

// Finds the Steam installation folder from the registry, or the folder Steam
// installs to by default. Every call reads the registry afresh.
class SteamPathFinder final {
public:
    SteamPathFinder() = delete;

    // The first valid Steam folder of the registry's sources and the default
    // folder, normalised; none when no source holds one.
    static std::optional<QString> GetSteamRoot();

    // A registry value as text; none when it is missing or cannot be read.
    static std::optional<QString> ReadReg(
        Platform::RegistryHive hive, Platform::RegistryView view, const QString& subKey, const QString& valueName);

    // True for a folder that holds "steam.exe" and a "steamapps" folder.
    static bool IsValidSteamPath(const std::optional<QString>& path);

    static std::optional<QString> Normalize(const std::optional<QString>& path);
};

}
