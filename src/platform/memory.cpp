/*
 * Tunes glibc's allocator at startup for low retained memory, and hands its free pages back to the
 * system on request.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace tolvin::platform {

void limit_retained_memory() {
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tolvin::platform
