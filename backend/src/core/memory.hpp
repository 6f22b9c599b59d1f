// Memory given back after heavy work: the allocator keeps what large jobs
// freed (a scan of big tracks, an analysis, a render) for later use, so an
// idle service would hold its peak. Safe to call from any thread.
#pragma once

namespace zelko {

// Returns the allocator's free memory to the system.
void give_back_free_memory();

}  // namespace zelko
