#pragma once
// Shared pieces of the engine tests: a loopback-only configuration and
// bounded waiting on the status snapshot.
#include "core/engine/torrent_core.h"
#include "support/temp_root.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qm::test {

// DHT, peer exchange, local discovery, UPnP and NAT-PMP off; listening on
// 127.0.0.1 only; no route probes, so nothing but loopback is ever touched.
inline Json loopback_engine_config(const std::filesystem::path& save_path, const std::string& encryption = "prefer") {
  Json config = Json::object();
  config["listen_interfaces"] = "127.0.0.1:" + std::to_string(free_loopback_port());
  config["dht"] = false;
  config["pex"] = false;
  config["lsd"] = false;
  config["upnp"] = false;
  config["natpmp"] = false;
  config["encryption"] = encryption;
  config["app_version"] = "0.1.5";
  config["user_agent"] = "Quillmere/0.1.5";
  config["save_path"] = save_path.string();
  return config;
}

// Every peer of a loopback test shares 127.0.0.1, so peers are told apart by port.
inline TorrentCoreOptions loopback_engine_options() {
  TorrentCoreOptions options;
  options.route_probes = false;
  options.allow_peers_sharing_an_address = true;
  return options;
}

inline std::unique_ptr<TorrentCore> make_loopback_engine(const std::filesystem::path& save_path,
                                                         const std::string& encryption = "prefer") {
  return std::make_unique<TorrentCore>(loopback_engine_config(save_path, encryption), loopback_engine_options());
}

inline std::optional<TorrentStatus> status_of(TorrentCore& core, const std::string& info_hash) {
  for (TorrentStatus& status : core.get_status_snapshot()) {
    if (status.info_hash == info_hash) return status;
  }
  return std::nullopt;
}

// Polls every 50 ms until the condition holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

inline bool wait_for_status(TorrentCore& core, const std::string& info_hash,
                            const std::function<bool(const TorrentStatus&)>& condition, int timeout_ms) {
  return wait_until(
      [&] {
        const auto status = status_of(core, info_hash);
        return status && condition(*status);
      },
      timeout_ms);
}

}  // namespace qm::test
