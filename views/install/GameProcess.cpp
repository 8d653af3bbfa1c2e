/*
 * Asks the platform process list whether a palewire process runs.
 */
#include "views/install/GameProcess.h"

#include "platform/ProcessList.h"

namespace ZEMClient::Views {

bool IsGameRunning()
{
    return Platform::IsProcessRunning("palewire");
}

}
