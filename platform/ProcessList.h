#pragma once

#include <string_view>

namespace Platform {

// Whether at least one running process has this name. Names compare without
// their extension and ignoring case, so "palewire" finds "palewire.exe" and
// "PaleWire" too. A failure to list the processes gives false.
bool IsProcessRunning(std::string_view name);

}
