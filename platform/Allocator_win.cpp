#include "platform/Allocator.h"

namespace Platform {

// The Windows heap has no such moving bound: it gives every block of more
// than about 512 KiB pages of its own.
void MapLargeBlocks() { }

}
