/*
 * Asks glibc to release free heap memory, keeping no padding on top.
 */
#include "core/memory.hpp"

#include <malloc.h>

namespace zelko {

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace zelko
