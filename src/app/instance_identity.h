#pragma once
// Fixed names of the running instance and of the per-user hand-off server.
#include <cstdint>
#include <optional>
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

// Tells one server's socket from the next: a server that starts after the
// previous one has gone has a new identity (a file system may hand the same
// inode number on, but not with the same change time).
struct ServerSocketId {
  std::uint64_t inode = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const ServerSocketId&) const = default;
};

// Nothing while there is no socket.
[[nodiscard]] std::optional<ServerSocketId> instance_server_socket_id();

}  // namespace qm
