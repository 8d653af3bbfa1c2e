#include "platform/Allocator.h"

// Any header of the C library tells whether it is glibc.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Platform {

void MapLargeBlocks()
{
#if defined(__GLIBC__)
    // glibc maps blocks from 128 KiB on, but raises that bound to the size of
    // each mapped block freed, up to 32 MiB. Blocks below the bound come from
    // the heap, and growing one copies it whole into fresh pages: the run
    // log's text, doubling from 8 to 16 MiB during a flood of the loader's
    // lines, held the window for 40 ms in one insert. A fixed bound keeps
    // large blocks mapped, and a mapped block grows by remapping its pages.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // A fixed bound also fixes the free heap kept before it is given back at
    // 128 KiB, and every burst of small blocks then faults its pages in anew;
    // keep as much as glibc's own rule keeps at most.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

}
