#pragma once
// Data/crash.log: where fatal faults of the window process are recorded.

namespace qm {

// Creates Data, opens crash.log for appending and installs the fatal-fault
// handlers. False (and nothing installed) when the file cannot be opened.
bool _install_crash_log();

}  // namespace qm
