#pragma once

namespace Platform {

// Has the C library give every large block pages of its own, so that a block
// that keeps growing (the run log's text) grows without being copied on the
// UI thread. Called once, before the application object is built.
void MapLargeBlocks();

}
