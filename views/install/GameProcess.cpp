#include "views/GameProcess.h"

#include "platform/ProcessList.h"

namespace ZEMClient::Views {

bool IsGameRunning()
{
    return Platform::IsProcessRunning("palewire");
}

}
