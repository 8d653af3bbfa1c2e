/*
 * Holds an install's claim on a folder as an open descriptor on its lock file, with a write lock
 * taken through the platform. The constructor creates the file and locks it, and Release closes
 * the descriptor, which lets the lock go; the destructor calls Release. IsHeld probes the same
 * file from outside, without creating it, by trying to take the lock itself.
 */
#include "views/install/InstallLock.h"

#include "platform/FileLock.h"
#include "platform/LongPath.h"
#include "service/Errors.h"
#include "views/install/FileErrorText.h"
#include "views/install/InstallNames.h"
#include "views/install/PathText.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ZEMClient::Views {

namespace {

    // With create false a missing lock file makes the open fail, so the result is -1 rather than a
    // new file.
    int OpenLockFile(const std::filesystem::path& folder, bool create)
    {
        const std::filesystem::path file = Platform::LongPath(folder / InstallNames::LockFile);
#ifdef _WIN32
        return _wopen(file.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT | (create ? _O_CREAT : 0), _S_IREAD | _S_IWRITE);
#else
        return ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
#endif
    }

    void Close(int file)
    {
#ifdef _WIN32
        _close(file);
#else
        ::close(file);
#endif
    }

}

InstallLock::InstallLock(const std::filesystem::path& folder)
    : m_file(OpenLockFile(folder, true))
{
    if (m_file < 0)
        throw FileSystemError(u"无法创建文件“" + NativePath(folder / InstallNames::LockFile) + u"”："
            + FileErrorText(std::error_code(errno, std::generic_category())) + u'。');
    // The descriptor is closed before throwing, because a constructor that throws never reaches
    // the destructor.
    if (!Platform::LockForWriting(m_file)) {
        Release();
        throw FileSystemError(u"文件夹“" + NativePath(folder) + u"”正被另一次安装使用。");
    }
}

InstallLock::~InstallLock()
{
    Release();
}

void InstallLock::Release() noexcept
{
    if (m_file >= 0)
        Close(m_file);
    // Resetting to -1 makes a second Release, or the destructor after an explicit one, do nothing.
    m_file = -1;
}

bool InstallLock::IsHeld(const std::filesystem::path& folder) noexcept
{
    const int file = OpenLockFile(folder, false);
    if (file < 0)
        return false;
    // A failed lock means another holder has it; a lock this probe did take ends with the Close
    // below.
    const bool taken = !Platform::LockForWriting(file);
    Close(file);
    return taken;
}

}
