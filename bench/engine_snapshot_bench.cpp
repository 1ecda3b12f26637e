// Status snapshot of many torrents: one session-wide status query turned
// into TorrentStatus records. Usage: engine_snapshot_bench [torrents=2000] [rounds=50]
#include "core/engine/torrent_core.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  // Positional arguments; non-numeric or below-1 values become 1.
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  qm::test::TempRoot root;
  const std::filesystem::path save = root.path() / "Downloads";
  std::filesystem::create_directories(save);

  qm::Json config = qm::Json::object();
  config["listen_interfaces"] = "127.0.0.1:" + std::to_string(qm::test::free_loopback_port());
  for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
  config["save_path"] = save.string();
  qm::TorrentCoreOptions options;
  options.route_probes = false;
  qm::TorrentCore core(config, options);

  using clock = std::chrono::steady_clock;
  const auto add_start = clock::now();
  // Each torrent is a 1024-byte file with its own pattern seed, so every info hash differs.
  // add_total_ms also covers building and writing the torrent files.
  for (int i = 0; i < count; ++i) {
    const auto builder = qm::test::TorrentBuilder::single_file("t" + std::to_string(i) + ".bin",
                                                               qm::test::pattern_data(1024, static_cast<std::uint32_t>(i)));
    const auto file = builder.write_torrent(root.path() / "torrents" / (std::to_string(i) + ".torrent"));
    core.add_torrent_file(file.string());
  }
  const double add_ms = std::chrono::duration<double, std::milli>(clock::now() - add_start).count();

  std::size_t seen = 0;
  (void)core.get_status_snapshot();  // warm-up
  const auto start = clock::now();
  // seen sums the records over all rounds; records_per_round is their average, which can fall
  // short of count if not every add shows yet.
  for (int r = 0; r < rounds; ++r) seen += core.get_status_snapshot().size();
  const double total_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
  std::printf("torrents=%d add_total_ms=%.0f snapshot_rounds=%d snapshot_avg_ms=%.2f records_per_round=%zu\n", count,
              add_ms, rounds, total_ms / rounds, seen / static_cast<std::size_t>(rounds));
  return 0;
}
