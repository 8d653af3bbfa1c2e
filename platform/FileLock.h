#pragma once

namespace Platform {

// Takes the whole file, open as the C runtime's descriptor, for this writer
// alone until the descriptor is closed. False when another open of the file
// holds it already; nothing waits.
bool LockForWriting(int descriptor);

}
