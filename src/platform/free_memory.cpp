#include "platform/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qm {

void tune_memory_allocator() {
#if defined(__GLIBC__)
  // Fixed values also switch the C library's own raising of them off.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qm
