#pragma once
// The diagnostic block written by --diag.

namespace qm {

// Writes "=== DIAG ===" and one line each for the C++ runtime, the
// executable, the operating system, Qt and the engine library to app.log.
void write_diag_block();

}  // namespace qm
