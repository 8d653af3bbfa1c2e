/*
 * Finds the Steam folder and the game's folder inside Steam's libraries. A Steam that cannot be
 * found becomes the sentinel text "empty", which the library lookup compares against before
 * searching.
 */
#include "steam/PathResolver.h"

#include "steam/PathRules.h"
#include "steam/SteamLibraryReader.h"
#include "steam/SteamPathFinder.h"

namespace ZEMClient {

namespace {

    const QString SteamNotFound = QStringLiteral(u"empty");

}

QString PathResolver::ResolveSteamPath()
{
    return SteamPathHelper::SteamPathFinder::GetSteamRoot().value_or(SteamNotFound);
}

QString PathResolver::ResolveSteamLibraryPath()
{
    using namespace SteamPathHelper;

    const QString steamRoot = ResolveSteamPath();
    if (steamRoot == SteamNotFound)
        return SteamNotFound;
    for (const QString& library : SteamLibraryReader::GetSteamLibraries(steamRoot)) {
        QString folder = library;
        // Builds library, steamapps, common, palewire one segment at a time with the native
        // separator; the first library in the reader's order that holds that folder wins.
        for (const auto* part : { u"steamapps", u"common", u"palewire" })
            folder = JoinPath(folder, QString::fromUtf16(part), NativePathStyle);
        if (FolderExists(folder))
            return folder;
    }
    // Steam was found but no library holds the game: the empty text, which differs from the
    // sentinel.
    return QString();
}

}
