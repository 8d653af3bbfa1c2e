#pragma once

#include <QString>

#include <filesystem>
#include <fstream>

namespace ZEMClient::Views {

// The record of a loader install's moves into pml, kept in its staging folder
// (InstallNames) beside the unpacked files ("new") and the files they replace
// ("old"). Each step is handed to the system before it is taken, so that
// after a kill the state of each recorded path (which of new, old and pml
// hold it) tells how far it got; a step recorded but not taken needs nothing
// undone. Removing the journal is the commit point: from then on the new
// files stay.
class LoaderJournal final {
public:
    // Starts an empty journal in the staging folder; throws FileSystemError.
    explicit LoaderJournal(const std::filesystem::path& staging);
    LoaderJournal(const LoaderJournal&) = delete;
    LoaderJournal& operator=(const LoaderJournal&) = delete;

    // To make the folder in pml (relative to pml; empty for pml itself).
    void Folder(const std::filesystem::path& relative);
    // To move the file at that place in pml, if any, to old, and the new one
    // from new to its place.
    void File(const std::filesystem::path& relative);
    // Hands what was recorded to the system: a kill of this process can no
    // longer lose it. Throws FileSystemError.
    void Flush();
    // Every new file is in: removes the journal. Throws FileSystemError.
    void Commit();

private:
    void Append(char kind, const std::filesystem::path& relative);

    std::filesystem::path m_path;
    std::ofstream m_file;
};

// Puts pml back as it was before the moves the staging folder's journal
// records, last step first, and then removes the journal; without a journal
// there is nothing to put back. Only renames, and the removal of empty folders
// the install made, so it is quick; it can be interrupted and run again.
// Throws FileSystemError when a file cannot be put back; the journal then
// stays for another attempt.
void RollBackLoaderInstall(const std::filesystem::path& staging, const std::filesystem::path& pml);

// The place of a path relative to root; root itself for an empty one.
std::filesystem::path Under(const std::filesystem::path& root, const std::filesystem::path& relative);

// A rename on the same disk, of a file or a folder of the loader's; throws
// FileSystemError "无法把“from”<how>“to”：…", where how is "移动到" or "放回".
void MoveLoaderPath(const std::filesystem::path& from, const std::filesystem::path& to, const QString& how);

// Whether the staging folder holds a journal, that is moves not yet committed.
bool HasLoaderJournal(const std::filesystem::path& staging);

}
