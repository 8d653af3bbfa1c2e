// Steam's two files as they lie on disk, both made of the same input: the
// library list in the Steam folder, and Steam for Linux's registry file in the
// home folder. The library
// list gives the Steam folder first and every library once, or fails with a
// SteamFailure; the registry file gives a value or none, never a failure.
#include "FuzzSupport.h"

#include "steam/SteamFailure.h"
#include "steam/SteamLibraryReader.h"
#include "steam/SteamPathFinder.h"
#include "steam/TextRules.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace {

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
    FUZZ_REQUIRE(file.write(bytes) == bytes.size());
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QTemporaryDir& home = ZEMClient::Fuzz::ScratchFolder();
    static const bool ready = [&home] {
        setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
        return QDir(home.path()).mkpath(QStringLiteral(".steam")) && QDir(home.path()).mkpath(QStringLiteral("Steam/steamapps"));
    }();
    FUZZ_REQUIRE(ready);

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        Write(home.filePath(QStringLiteral(".steam/registry.vdf")), bytes);
        for (const auto hive : { Platform::RegistryHive::CurrentUser, Platform::RegistryHive::LocalMachine }) {
            const std::optional<QString> value = SteamPathHelper::SteamPathFinder::ReadReg(
                hive, Platform::RegistryView::Default, QStringLiteral("Software\\Valve\\Steam"), QStringLiteral("SteamPath"));
            if (value)
                FUZZ_REQUIRE(!ZEMClient::Fuzz::HasUnpairedSurrogate(*value));
        }
    }

    const QString steamRoot = home.filePath(QStringLiteral("Steam"));
    Write(steamRoot + QStringLiteral("/steamapps/libraryfolders.vdf"), bytes);
    try {
        const QStringList libraries = SteamPathHelper::SteamLibraryReader::GetSteamLibraries(steamRoot);
        FUZZ_REQUIRE(!libraries.isEmpty());
        FUZZ_REQUIRE(libraries.first() == SteamPathHelper::SteamLibraryReader::NormalizePath(steamRoot));
        for (qsizetype i = 0; i < libraries.size(); ++i) {
            for (qsizetype j = i + 1; j < libraries.size(); ++j)
                FUZZ_REQUIRE(!SteamVDFParser::EqualsIgnoreCase(libraries[i], libraries[j]));
        }
    } catch (const ZEMClient::SteamFailure& e) {
        FUZZ_REQUIRE(!e.Message().isEmpty());
    }
    return 0;
}
