#pragma once

#include <QString>
#include <QStringList>

namespace SteamPathHelper {

// Lists the Steam library folders: the Steam folder first, then those of its
// "libraryfolders.vdf", each once.
class SteamLibraryReader final {
public:
    SteamLibraryReader() = delete;

    // Full paths without trailing separators, no two equal without regard to
    // case. A library list that cannot be read or parsed fails with its error.
    static QStringList GetSteamLibraries(const QString& steamRoot);

    // Appends the candidate when it is a library folder not yet listed.
    static void AddLibrary(QStringList& libraries, const QString& candidate);

    static QString NormalizePath(const QString& path);
};

}
