#pragma once
// The sending side of the single-instance hand-off.
#include <chrono>
#include <string>
#include <vector>

namespace qm {

// How long a sender waits for the running instance to answer its message.
inline constexpr std::chrono::milliseconds HANDOFF_REPLY_TIMEOUT{3000};

enum class HandoffOutcome {
  // The running instance answered that it took the targets.
  accepted,
  // An instance took the connection but not the targets: it is shutting
  // down, or gave no answer in time. The targets are still the sender's.
  declined,
  // Nothing listened for hand-offs.
  no_instance,
};

// Sends `paths` to the running instance of this user. Tries to connect up to
// `attempts` times (at least once), waiting up to max(120, wait_ms) ms for
// each connection and sleeping wait_ms (bounded to 50..350 ms) between
// attempts; once connected, sends the message once and waits up to
// HANDOFF_REPLY_TIMEOUT for the answer. A hand-off counts only as accepted
// when the instance says so. Needs no running event loop.
[[nodiscard]] HandoffOutcome _send_to_existing_instance(const std::vector<std::string>& paths, int attempts,
                                                        int wait_ms);

}  // namespace qm
