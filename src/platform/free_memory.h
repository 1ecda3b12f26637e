#pragma once
// Keeps the memory the allocator holds for freed blocks small: both
// processes run for days, and a freed peak must not stay resident. Also
// tells how much memory the machine has, for sizing the program to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The periodic trim of this process's working set: the free pages inside
// the heap go back to the system. True when the call was made (false where
// the C library offers none).
bool trim_working_set();

// The `MemTotal:` line of a /proc/meminfo text in bytes; nothing when the
// line is absent, malformed or zero.
[[nodiscard]] std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo);

// The machine's installed memory in bytes: /proc/meminfo at `meminfo_path`,
// else the kernel's page count times the page size; nothing when neither
// answers.
[[nodiscard]] std::optional<std::uint64_t> total_physical_memory(const std::string& meminfo_path = "/proc/meminfo");

}  // namespace qm
