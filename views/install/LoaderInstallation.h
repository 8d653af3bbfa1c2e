#pragma once

#include <QString>

namespace ZEMClient::Views {

// Installs a mod-loader archive over pml in the program folder, all or
// nothing. The whole archive is unpacked and checked in a staging folder of
// our own beside pml (InstallNames), on the same disk; only then are its
// files moved into pml, each old file kept aside in the staging folder until
// every new one is in, with a journal (LoaderJournal) that lets the next
// start put pml back after a kill. Folders already in pml (mods,
// mods_disabled, and the mods in them) are never moved. Gives pml's path.
// After any failure pml is as it was; throws ArchiveError for the archive,
// FileSystemError for the disk.
QString InstallModLoader(const QString& archive, const QString& programDirectory);

}
