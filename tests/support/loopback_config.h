#pragma once
// The one configuration that keeps a test's engine on this machine: DHT,
// local discovery, UPnP, NAT-PMP and peer exchange off, listening on
// 127.0.0.1 at a port that was free a moment ago.
#include "utils/json.h"

#include <filesystem>
#include <string>

namespace qm::test {

[[nodiscard]] Json loopback_config();

// The same for an engine of a test's own: its save folder, the encryption
// mode (peers of one test must agree) and the version fields a loaded
// configuration carries.
[[nodiscard]] Json loopback_engine_config(const std::filesystem::path& save_path,
                                          const std::string& encryption = "prefer");

}  // namespace qm::test
