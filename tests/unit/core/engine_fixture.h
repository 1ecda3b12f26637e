/*
 * Builds engines on the loopback-only configuration and polls the engine's status snapshot with a
 * time limit. status_of scans one snapshot for a torrent's hash, and wait_for_status repeats that
 * lookup through wait_until until the condition holds on a found status or the time runs out.
 */
#pragma once
// Shared pieces of the engine tests: an engine on the loopback-only
// configuration and bounded waiting on the status snapshot.
#include "core/engine/torrent_core.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm::test {

inline std::unique_ptr<TorrentCore> make_loopback_engine(const std::filesystem::path& save_path,
                                                         const std::string& encryption = "prefer") {
  return std::make_unique<TorrentCore>(loopback_engine_config(save_path, encryption), loopback_engine_options());
}

// Takes a fresh snapshot on each call and returns a copy of the first status whose hash matches,
// so a removed torrent reads as nullopt.
inline std::optional<TorrentStatus> status_of(TorrentCore& core, const std::string& info_hash) {
  for (TorrentStatus& status : core.get_status_snapshot()) {
    if (status.info_hash == info_hash) return status;
  }
  return std::nullopt;
}

inline bool wait_for_status(TorrentCore& core, const std::string& info_hash,
                            const std::function<bool(const TorrentStatus&)>& condition, int timeout_ms) {
  // A torrent missing from the snapshot counts as "not yet", so the wait also covers a torrent
  // that has not appeared.
  return wait_until(
      [&] {
        const auto status = status_of(core, info_hash);
        return status && condition(*status);
      },
      std::chrono::milliseconds(timeout_ms));
}

}  // namespace qm::test
