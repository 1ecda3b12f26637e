#pragma once
// Fixed names of the running instance and of the per-user hand-off server.
#include <string>

namespace qm {

inline constexpr const char* INSTANCE_NAME = "QuillmerePortable";
inline constexpr const char* APP_DISPLAY_NAME = "Quillmere Reroreve";

// "QuillmerePortable_" followed by the user name from USERNAME, else USER,
// else "user".
[[nodiscard]] std::string instance_server_name();

// Where the hand-off server listens and where a second launch connects: the
// server name inside the user's private runtime folder (XDG_RUNTIME_DIR)
// when there is one, so that other users can neither reach nor occupy it;
// otherwise the bare name, which Qt places in the temporary folder.
[[nodiscard]] std::string instance_server_address();

// Whether the hand-off server's socket exists, i.e. a running instance is
// (or was, until it crashed) listening for hand-offs.
[[nodiscard]] bool instance_server_present();

}  // namespace qm
