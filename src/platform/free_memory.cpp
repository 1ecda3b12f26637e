#include "platform/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qm {

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qm
