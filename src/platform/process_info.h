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

// Ends the process with this id at once (SIGKILL); false when there is no
// such process. Only ever given this program's own child.
bool end_process_by_id(std::int64_t pid);
// Ends this process at once with `code`: no destructors, no exit handlers.
[[noreturn]] void exit_process_now(int code);

}  // namespace qm
