#pragma once

namespace ZEMClient::Views {

// Whether the game runs: at least one process named palewire on this machine.
// A failure to list the processes counts as not running.
bool IsGameRunning();

}
