#pragma once

#include <QString>

namespace ZEMClient::Views {

// One mod archive installed as one folder in mods, named after the archive
// without its ".zip". Nothing that is not a whole mod ever lies at the top of
// a folder in mods: the archive is unpacked one level down inside a
// temporary folder of our own (InstallNames), the single-top-folder rule is
// applied to that level, and the mod it replaces waits one level down in the
// same temporary folder until the new one is in.
class ModInstallation final {
public:
    ModInstallation(const QString& archive, const QString& modsDirectory);

    // The temporary folder this install makes in mods; after a failure what
    // is left of it is the caller's to remove.
    const QString& TemporaryFolder() const { return m_temporary; }

    // Unpacks the archive and moves the mod into place; gives the mod's folder.
    // Throws InvalidOperationError for an archive name that names no folder,
    // ArchiveError and FileSystemError as the unpack and the swap do.
    QString Run();

private:
    QString m_archive;
    QString m_mods;
    QString m_temporary;
};

}
