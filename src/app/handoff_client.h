#pragma once
// The sending side of the single-instance hand-off.
#include <string>
#include <vector>

namespace qm {

// Sends `paths` to the running instance of this user. Tries to connect up to
// `attempts` times (at least once), waiting up to max(120, wait_ms) ms for
// each connection and sleeping wait_ms (bounded to 50..350 ms) between
// attempts. Returns whether an instance accepted the message. Needs no
// running event loop.
[[nodiscard]] bool _send_to_existing_instance(const std::vector<std::string>& paths, int attempts,
                                              int wait_ms);

}  // namespace qm
