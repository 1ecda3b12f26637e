#pragma once
// Hands memory that the allocator keeps after a burst of work back to the
// system.

namespace qm {

// After a one-off peak (restoring a large session) the freed heap would
// otherwise stay resident for the life of the window. Does nothing where the
// C library offers no such call.
void return_free_memory_to_system();

}  // namespace qm
