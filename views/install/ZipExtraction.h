#pragma once

#include "service/Errors.h"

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

// A name that Windows reduces to nothing, or to "." or "..": it names no
// folder of its own.
bool IsOnlyDotsAndBlanks(QStringView name);

// Where an entry lands inside the target folder, as folder names from the
// target down; empty for the target itself. None for a name that could land
// anywhere else, on any system: an absolute path, a drive letter, a colon
// (drive-relative paths and Windows streams), a ".." that climbs above the
// target, a name ending in a dot or a blank (Windows drops those), or a
// Windows device name. Backslashes
// separate folders, as Windows tools write them.
std::optional<QStringList> EntryPathSegments(QStringView name);

// Unpacks the whole ZIP archive into the folder, made when missing, entry by
// entry, overwriting files of the same name. Every entry is checked before
// anything is written: one unsafe name, or one symbolic link (refused, never
// made or followed), fails the whole extraction. Nothing is written through a
// link that already lies in the target either. Each file is written beside
// its place and renamed over it once it is whole and its checksum passed, so
// a damaged entry replaces nothing. Throws ArchiveError for the archive,
// FileSystemError for the disk.
void ExtractZipToDirectory(const QString& archivePath, const QString& targetDirectory);

}
