#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

namespace ZEMClient::Views {

// What installs of ours that were interrupted (the program ended by force
// while it unpacked or moved) left in the program folder, as the start finds
// it. Only our own names count (InstallNames), and only real folders and
// files: a link, or a name that is not exactly ours, is the user's.
struct InstallLeftovers {
    // Our staging folders beside pml and temporary folders in mods, to delete.
    std::vector<std::filesystem::path> Folders;
    // Searched for our side files of an unpack; empty when there is no pml.
    std::filesystem::path Pml;
    // Installs whose moves were undone: pml and mods hold what they held before.
    int Restored = 0;
    QStringList Failures;
};

// Quick, for the UI thread: undoes the moves of an interrupted install (only
// renames: a loader install's journal played back, a replaced mod put back
// where no new one took its place) and lists what it left. A leftover whose
// moves cannot be undone stays, for the next start to try again. Never throws.
InstallLeftovers FindInstallLeftovers(const QString& programDirectory) noexcept;

struct LeftoverRemoval {
    int Removed = 0;
    QStringList Failures;
};

// Slow, for the thread pool: deletes the leftover folders and the side files
// in pml (never inside one of our folders, whose install may be running),
// links removed and never followed. Never throws.
LeftoverRemoval RemoveInstallLeftovers(const InstallLeftovers& leftovers) noexcept;

// The run log's line on what the clean-up did; none when it found nothing.
std::optional<QString> InstallCleanupLine(const InstallLeftovers& leftovers, const LeftoverRemoval& removal);

}
