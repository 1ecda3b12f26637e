#pragma once
// The detached restart used after a backup has been restored.

namespace qm {

// Starts a new, detached copy of the executable (no arguments, working
// directory = the executable's folder) and quits this instance. Returns
// whether the copy was started; on false the caller asks the user to restart
// by hand.
bool _restart_app();

}  // namespace qm
