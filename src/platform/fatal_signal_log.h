#pragma once
// Records fatal faults (invalid memory access, bus error, arithmetic fault,
// illegal instruction, abort) of this process in a log file: a header line
// and the faulting thread's stack, then the fault takes its normal course.
// Only the thread that faulted can be traced from a signal handler; the
// other threads' stacks are not written.
#include <filesystem>

namespace qm {

// Opens `log_file` for appending (its folder must exist) and installs the
// handlers. False when the file cannot be opened; the handlers are then not
// installed. Calling it again replaces the log file.
bool install_fatal_signal_log(const std::filesystem::path& log_file);

}  // namespace qm
