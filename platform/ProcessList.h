#pragma once

#include <cstdint>
#include <string_view>

namespace Platform {

// Whether at least one running process has this name. Names compare without
// their extension and ignoring case, so "palewire" finds "palewire.exe" and
// "PaleWire" too. A failure to list the processes gives false.
bool IsProcessRunning(std::string_view name);

// Whether the process is the root or one of the processes the root started,
// directly or through others, that still run. A process that cannot be
// looked at counts as outside the tree.
bool IsProcessInTree(std::uint32_t process, std::uint32_t root);

}
