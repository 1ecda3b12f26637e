#pragma once
// Keeps the memory the allocator holds for freed blocks small: both
// processes run for days, and a freed peak must not stay resident.

namespace qm {

// Called first thing in each process. Blocks of 256 KiB and more (a status
// snapshot's line, a session document's text) get pages of their own that go
// back to the system when freed, and free memory at the top of the heap is
// handed back past 512 KiB. Without this the C library raises both bounds
// after the first large block it frees, and a restore's peak would stay
// resident. Does nothing where the C library has no such settings.
void tune_memory_allocator();

// Hands back the free pages inside the heap as well, after a burst of work
// (restoring a large session, writing the session). Does nothing where the C
// library offers no such call.
void return_free_memory_to_system();

}  // namespace qm
