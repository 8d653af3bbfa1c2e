#pragma once

#include <QtGlobal>

#include <filesystem>

namespace ZEMClient::Views {

// Marks the folder of an install under way as taken, for as long as the
// install holds it: a second client that starts meanwhile takes the folder
// for a leftover of an interrupted install only once nobody holds it. The
// system lets go of the lock when the holder ends, killed or not.
class InstallLock final {
public:
    // Makes the lock file in the folder and takes it; throws FileSystemError.
    explicit InstallLock(const std::filesystem::path& folder);
    ~InstallLock();
    Q_DISABLE_COPY_MOVE(InstallLock)

    // Lets go before the install deletes its folder.
    void Release() noexcept;

    // Whether a running install holds the folder. A folder without a lock
    // file (one an install was ended in before it took it) is held by none.
    static bool IsHeld(const std::filesystem::path& folder) noexcept;

private:
    int m_file = -1;
};

}
