#include "platform/FileLock.h"

#include <sys/file.h>

namespace Platform {

bool LockForWriting(int descriptor)
{
    // flock belongs to the open file, so a second open of the same file in
    // this very process is refused too.
    return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

}
