#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

enum class RegistryHive { CurrentUser, LocalMachine };

// The default view follows the process; the other two pick the 32-bit or the
// 64-bit half of the registry whatever the process is.
enum class RegistryView { Default, Registry32, Registry64 };

// Systems without a registry keep Steam's registry as a key/value text file,
// ~/.steam/registry.vdf. Its text format belongs to the layer above, so the
// lookup reads the file and hands its bytes to this function together with the
// value's place in the file's tree: "Registry", "HKCU" or "HKLM", each segment
// of the sub-key, then the value name. It is never called where the system has
// a registry of its own.
using RegistryFileLookup
    = std::function<std::optional<std::string>(const std::string& fileBytes, const std::vector<std::string>& valuePath)>;

// A registry value as UTF-8 text: a string as it is, an expandable string with
// its environment references expanded. A value of any other type, a missing
// key or value, and any failure on the way, give none.
std::optional<std::string> ReadRegistryValue(
    RegistryHive hive, RegistryView view, const std::string& subKey, const std::string& valueName, const RegistryFileLookup& lookupInFile);

}
