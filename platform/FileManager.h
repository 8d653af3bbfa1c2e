#pragma once

#include "platform/Process.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace Platform {

// Opens the system's file manager on a folder. Throws std::system_error when
// the file manager cannot be started.
void OpenFolderInFileManager(const std::filesystem::path& folder);

// Showing an item in the file manager, which may take a while to settle:
// where the desktop's file manager is asked first, its answer comes later,
// and the folder that holds the item is opened instead when it refuses or
// stays silent too long. Nothing here ever waits; the caller checks back
// with Advance until it is settled. Dropping an unsettled showing gives it
// up without the fallback.
class ItemShowing final {
public:
    // A showing that is settled already.
    ItemShowing() = default;

    // Whether the showing is settled: the item shown, or its folder opened in
    // its place. Never blocks. Throws std::system_error when the folder had
    // to be opened and could not be; the showing is settled then too.
    bool Advance();

private:
    friend ItemShowing ShowInFileManager(const std::filesystem::path& item);

    // The program asking the file manager, while no answer has come.
    std::optional<ChildProcess> m_asker;
    // Opened when the answer is no, or none comes before the deadline.
    std::filesystem::path m_folder;
    std::chrono::steady_clock::time_point m_deadline;
};

// Starts showing the item in the file manager, on the folder that holds it
// with the item selected where the file manager offers that, and returns at
// once. Throws std::system_error when no file manager can be started.
ItemShowing ShowInFileManager(const std::filesystem::path& item);

}
