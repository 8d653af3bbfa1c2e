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

#include <fcntl.h>
#include <unistd.h>

namespace {

// The two files are one file under two names, made once with the folders and
// the home folder: each input is written once, and the readers still open
// and read each name as they would Steam's own files.
class SteamFiles final {
public:
    SteamFiles()
        : m_home(ZEMClient::Fuzz::ScratchFolder())
        , m_steamRoot(m_home.filePath(QStringLiteral("Steam")))
    {
        setenv("HOME", QFile::encodeName(m_home.path()).constData(), 1);
        FUZZ_REQUIRE(QDir(m_home.path()).mkpath(QStringLiteral(".steam")));
        FUZZ_REQUIRE(QDir(m_home.path()).mkpath(QStringLiteral("Steam/steamapps")));
        const QByteArray library = QFile::encodeName(m_steamRoot + QStringLiteral("/steamapps/libraryfolders.vdf"));
        const QByteArray registry = QFile::encodeName(m_home.filePath(QStringLiteral(".steam/registry.vdf")));
        m_fd = ::open(library.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_REQUIRE(m_fd >= 0);
        FUZZ_REQUIRE(::link(library.constData(), registry.constData()) == 0);
    }

    SteamFiles(const SteamFiles&) = delete;
    SteamFiles& operator=(const SteamFiles&) = delete;
    ~SteamFiles() { ::close(m_fd); }

    // Both files hold exactly these bytes afterwards.
    void Write(const std::uint8_t* data, std::size_t size) const
    {
        FUZZ_REQUIRE(::ftruncate(m_fd, 0) == 0);
        std::size_t written = 0;
        while (written < size) {
            const ssize_t got = ::pwrite(m_fd, data + written, size - written, off_t(written));
            FUZZ_REQUIRE(got > 0);
            written += std::size_t(got);
        }
    }

    const QString& SteamRoot() const { return m_steamRoot; }

private:
    const QTemporaryDir& m_home;
    QString m_steamRoot;
    int m_fd = -1;
};

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const SteamFiles files;
    files.Write(data, size);

    for (const auto hive : { Platform::RegistryHive::CurrentUser, Platform::RegistryHive::LocalMachine }) {
        const std::optional<QString> value = SteamPathHelper::SteamPathFinder::ReadReg(
            hive, Platform::RegistryView::Default, QStringLiteral("Software\\Valve\\Steam"), QStringLiteral("SteamPath"));
        if (value)
            FUZZ_REQUIRE(!ZEMClient::Fuzz::HasUnpairedSurrogate(*value));
    }

    const QString& steamRoot = files.SteamRoot();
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
