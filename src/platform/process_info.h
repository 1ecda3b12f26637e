#pragma once
// Identity of the running process and its surroundings.
#include <cstdint>

namespace qm {

[[nodiscard]] std::int64_t current_process_id();
[[nodiscard]] std::int64_t parent_process_id();

// A process started without standard output or error (from a desktop
// launcher) gets them pointed at the null device, so that writing to them
// can never fail or land in an unrelated file opened on that descriptor.
void ensure_standard_streams();

}  // namespace qm
