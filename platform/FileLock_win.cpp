#include "platform/FileLock.h"

#include <windows.h>

#include <io.h>

namespace Platform {

bool LockForWriting(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED whole {};
    // A byte-range lock over every possible offset; the system lets go of it
    // when the handle closes.
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) != FALSE;
}

}
