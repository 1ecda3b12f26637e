// The seeder of the peer benchmarks: one engine that seeds one torrent on
// loopback until it is ended (SIGTERM/SIGINT). It verifies the existing data
// once, prints "ready" and then serves every leecher that connects, all of
// them from 127.0.0.1.
// Usage: loopback_seeder TORRENT PAYLOAD_FOLDER PORT tcp|both [STATE_FOLDER]
// SIGUSR1 makes it announce at once: a leecher that does not dial loopback
// peers it hears of from a tracker is then reached by the seeder instead.
// DHT, LSD, UPnP, NAT-PMP and PEX are off; the only tracker is the one named in
// the torrent (the runner's loopback tracker).
#include "core/engine/torrent_core.h"
#include "utils/portable_paths.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t announce_requested = 0;

extern "C" void request_stop(int /*signal*/) { stop_requested = 1; }
extern "C" void request_announce(int /*signal*/) { announce_requested = 1; }

qm::Json seeder_config(const fs::path& payload_folder, int port, const std::string& transport) {
  qm::Json config = qm::Json::object();
  config["listen_interfaces"] = "127.0.0.1:" + std::to_string(port);
  for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
  // Leechers choose: plaintext and encrypted handshakes are both accepted.
  config["encryption"] = "prefer";
  config["network"] = {{"transport_mode", transport}};
  config["save_path"] = qm::path_text(payload_folder);
  return config;
}

const qm::TorrentStatus* find_status(const std::vector<qm::TorrentStatus>& all, const std::string& hash) {
  for (const qm::TorrentStatus& s : all) {
    if (s.info_hash == hash) return &s;
  }
  return nullptr;
}

int usage() {
  std::fprintf(stderr, "usage: loopback_seeder TORRENT PAYLOAD_FOLDER PORT tcp|both [STATE_FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6) return usage();
  const fs::path torrent = fs::absolute(argv[1]);
  const fs::path payload_folder = fs::absolute(argv[2]);
  const int port = std::atoi(argv[3]);
  const std::string transport = argv[4];
  if (port <= 0 || port > 65535 || (transport != "tcp" && transport != "both")) return usage();
  const fs::path state = argc == 6 ? fs::absolute(argv[5]) : fs::temp_directory_path() / "qm-loopback-seeder";

  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  std::signal(SIGUSR1, request_announce);

  // Resume data and logs stay in the state folder, never beside the executable.
  std::error_code ec;
  fs::create_directories(state, ec);
  qm::set_portable_root_override(state);

  try {
    qm::TorrentCoreOptions options;
    options.route_probes = false;
    options.allow_peers_sharing_an_address = true;
    qm::TorrentCore core(seeder_config(payload_folder, port, transport), options);
    if (const auto error = core.listen_error()) {
      std::fprintf(stderr, "not listening: %s\n", error->c_str());
      return 1;
    }
    qm::AddTorrentFileOptions add;
    add.seed_if_exists = true;
    add.force_recheck = true;
    add.security_check_enabled = false;
    const std::string hash = core.add_torrent_file(torrent.string(), add);

    // The data is complete, so the check ends as a seed; anything else is an error.
    const auto started = clock_type::now();
    bool seeding = false;
    while (!seeding && stop_requested == 0) {
      const std::vector<qm::TorrentStatus> all = core.get_status_snapshot();
      const qm::TorrentStatus* status = find_status(all, hash);
      if (status != nullptr && status->is_seed) {
        seeding = true;
        break;
      }
      const bool checking = status != nullptr && status->checking;
      if (!checking && clock_type::now() - started > std::chrono::seconds(5) && status != nullptr &&
          status->progress < 1.0 && status->state != "checking_resume_data") {
        std::fprintf(stderr, "the data in %s does not match the torrent (state %s, %.1f%%)\n",
                     payload_folder.string().c_str(), status->state.c_str(), status->progress * 100.0);
        return 1;
      }
      if (clock_type::now() - started > std::chrono::minutes(30)) {
        std::fprintf(stderr, "the check did not finish\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!seeding) return 0;
    const double check_s = std::chrono::duration<double>(clock_type::now() - started).count();
    std::printf("ready port=%d info_hash=%s transport=%s check_s=%.2f\n", core.listen_port(), hash.c_str(),
                transport.c_str(), check_s);
    std::fflush(stdout);

    while (stop_requested == 0) {
      if (announce_requested != 0) {
        announce_requested = 0;
        core.force_announce_torrent(hash);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    core.shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "seeder failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
