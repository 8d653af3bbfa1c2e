#pragma once

#include "service/Errors.h"
#include "views/install/EntryPaths.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace ZEMClient::Views {

// An archive that cannot be unpacked: not a ZIP archive, damaged, of a kind
// that is not supported, or holding an entry that is refused.
class ArchiveError : public Failure {
public:
    using Failure::Failure;
    QString Kind() const override;
};

// Judges the whole ZIP archive as an extraction into the folder would, and
// writes nothing: throws ArchiveError for an archive that the extraction
// refuses before it writes anything.
void CheckZipArchive(const QString& archivePath, const QString& targetDirectory);

// Unpacks the whole ZIP archive into the folder, made when missing, entry by
// entry, overwriting files of the same name. The whole archive is judged
// before anything is written: its one directory; every name (one unsafe name
// fails the whole extraction); symbolic links (refused, never made or
// followed); methods and encryption; entries whose data another entry reads
// too; and the room its files and folders need, and how many folders and
// how deep. Nothing is written through a link that already lies in the
// target either. Each file is written beside its place and renamed over it
// once it is whole and its checksum passed, so a damaged entry replaces
// nothing. Throws ArchiveError for the archive, FileSystemError for the disk.
void ExtractZipToDirectory(const QString& archivePath, const QString& targetDirectory);

}
