#pragma once

#include <QString>

namespace ZEMClient {

// Resolves the Steam copy of the game. Each call looks everything up afresh.
class PathResolver final {
public:
    // The Steam folder, or "empty" when Steam is not found.
    QString ResolveSteamPath();

    // The game's folder in the first library that has it; the empty text when
    // no library has it, "empty" when Steam is not found. A library list that
    // cannot be read or parsed fails with its error.
    QString ResolveSteamLibraryPath();
};

}
