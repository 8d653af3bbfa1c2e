#pragma once

#include <QString>

#include <filesystem>

namespace ZEMClient::Views {

// Installs a mod-loader archive over pml in the program folder, all or
// nothing. The whole archive is unpacked and checked in a staging folder of
// our own beside pml (InstallNames), on the same disk; only then are its
// files moved into pml, each old file kept aside in the staging folder until
// every new one is in, with a journal (LoaderJournal) that lets the next
// start put pml back after a kill. Folders already in pml (mods,
// mods_disabled, and the mods in them) are never moved. After any failure
// pml is as it was; throws ArchiveError for the archive, FileSystemError for
// the disk.
struct InstalledLoader {
    QString Pml;
    // The staging folder, which now holds only the files that were replaced:
    // deleting them takes about as long as the whole install, so it is the
    // caller's to do off the UI thread (RemoveLoaderStaging).
    std::filesystem::path Staging;
};
InstalledLoader InstallModLoader(const QString& archive, const QString& programDirectory);

// Deletes a finished install's staging folder. A failure goes only to the
// developers' log: the next start removes what is left. Never throws.
void RemoveLoaderStaging(const std::filesystem::path& staging) noexcept;

}
