#pragma once
// A swarm on 127.0.0.1 for tests that download: Debian's opentracker and a
// second engine that seeds freshly built torrents, on the one loopback
// configuration. Held to a slow upload, the seeder keeps a download in
// progress long enough for a test to see it unfinished.
//
// Header-only: it needs the engine library, which only the tests that
// download link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/torrent_core.h"
#include "support/loopback_config.h"
#include "support/opentracker.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"

namespace qm::test {

// Every peer of a loopback test shares 127.0.0.1, so peers are told apart by port.
inline TorrentCoreOptions loopback_engine_options() {
  TorrentCoreOptions options;
  options.route_probes = false;
  options.allow_peers_sharing_an_address = true;
  return options;
}

struct SwarmOptions {
  // The seeder's upload per torrent in KiB/s from the start; 0 = unlimited.
  int upload_kib = 0;
  // The seeding engine's own options (a disk test's storage back end, say).
  TorrentCoreOptions engine = loopback_engine_options();
};

class LoopbackSwarm {
 public:
  // Payloads go to folder/seed, .torrent files to folder/torrents.
  explicit LoopbackSwarm(std::filesystem::path folder, SwarmOptions options = {})
      : folder_(std::move(folder)), options_(std::move(options)) {}

  // Starts the tracker for `torrents` and points each at it, writes each
  // .torrent file and payload, and seeds them all from a fresh engine that
  // checks the data first. Returns once each torrent is seeding and the
  // tracker counts its seeder; false, with the reason recorded as a test
  // failure, when any of that does not happen.
  [[nodiscard]] bool start(std::vector<TorrentBuilder>& torrents) {
    std::vector<std::string> hashes;
    for (const TorrentBuilder& torrent : torrents) hashes.push_back(torrent.build().info_hash);
    tracker_ = std::make_unique<OpenTracker>(hashes);
    if (!tracker_->running()) {
      ADD_FAILURE() << "opentracker did not start";
      return false;
    }
    seeder_ = std::make_unique<TorrentCore>(loopback_engine_config(seed_folder()), options_.engine);
    for (TorrentBuilder& torrent : torrents) {
      if (!seed(torrent)) return false;
    }
    for (const std::string& hash : hashes) {
      if (!announced(hash)) return false;
    }
    return true;
  }
  [[nodiscard]] bool start(TorrentBuilder& torrent) {
    std::vector<TorrentBuilder> one{torrent};
    const bool started = start(one);
    torrent = std::move(one.front());
    return started;
  }

  // One more torrent for the running swarm: the tracker allows it too.
  [[nodiscard]] bool add(TorrentBuilder& torrent) {
    const std::string hash = torrent.build().info_hash;
    tracker_->allow({hash});
    return seed(torrent) && announced(hash);
  }

  // The seeder's upload for one torrent in KiB/s; 0 = unlimited.
  void set_upload_limit(const std::string& info_hash, int kib) {
    seeder_->set_torrent_limits(info_hash, 0, kib);
  }

  // Payload bytes the seeder has sent of a torrent; -1 when it has none such.
  [[nodiscard]] std::int64_t uploaded(const std::string& info_hash) const {
    for (const TorrentStatus& status : seeder_->get_status_snapshot()) {
      if (status.info_hash == info_hash) return status.total_uploaded;
    }
    return -1;
  }

  // The .torrent file the seeder was given, announcing the tracker.
  [[nodiscard]] std::filesystem::path torrent_file(const TorrentBuilder& torrent) const {
    return folder_ / "torrents" / (torrent.name() + ".torrent");
  }
  [[nodiscard]] std::filesystem::path seed_folder() const { return folder_ / "seed"; }

  [[nodiscard]] TorrentCore& seeder() { return *seeder_; }
  [[nodiscard]] OpenTracker& tracker() { return *tracker_; }

  // Ends the seeder, without saving resume data, and then the tracker.
  void stop() {
    seeder_.reset();
    tracker_.reset();
  }

 private:
  bool seed(TorrentBuilder& torrent) {
    torrent.announce(tracker_->announce_url());
    torrent.write_torrent(torrent_file(torrent));
    torrent.write_payload(seed_folder());
    AddTorrentFileOptions seeding;
    seeding.seed_if_exists = true;
    const std::string hash = torrent.build().info_hash;
    if (seeder_->add_torrent_file(path_text(torrent_file(torrent)), seeding) != hash) {
      ADD_FAILURE() << "the seeder did not take " << torrent.name();
      return false;
    }
    if (options_.upload_kib > 0) set_upload_limit(hash, options_.upload_kib);
    return true;
  }

  bool announced(const std::string& hash) {
    const bool seeding = wait_until(
        [&] {
          for (const TorrentStatus& status : seeder_->get_status_snapshot()) {
            if (status.info_hash == hash) return status.is_seed && !status.checking;
          }
          return false;
        },
        std::chrono::seconds(30));
    if (!seeding) {
      ADD_FAILURE() << "the seeder is not seeding " << hash;
      return false;
    }
    if (!tracker_->wait_for_seeders(hash, 1, 30000)) {
      ADD_FAILURE() << "the tracker does not count the seeder of " << hash;
      return false;
    }
    return true;
  }

  std::filesystem::path folder_;
  SwarmOptions options_;
  std::unique_ptr<OpenTracker> tracker_;
  std::unique_ptr<TorrentCore> seeder_;
};

}  // namespace qm::test
