// Loopback download of one large torrent between two engines, for each disk
// storage kind: the seeder's recheck of existing data, the download rate and
// the resident memory afterwards.
// Usage: engine_download_bench [size_mib=1024] [storage=both|posix|mmap]
#include "core/engine/torrent_core.h"
#include "support/opentracker.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr std::int64_t PIECE = 1024 * 1024;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

qm::Json loopback_config(const fs::path& save) {
  qm::Json config = qm::Json::object();
  config["listen_interfaces"] = "127.0.0.1:" + std::to_string(qm::test::free_loopback_port());
  for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
  config["encryption"] = "prefer";
  config["save_path"] = save.string();
  return config;
}

bool wait_seed(qm::TorrentCore& core, const std::string& hash, int timeout_s) {
  const auto deadline = clock_type::now() + std::chrono::seconds(timeout_s);
  while (clock_type::now() < deadline) {
    for (const qm::TorrentStatus& s : core.get_status_snapshot()) {
      if (s.info_hash == hash && s.is_seed) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t size_mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const std::string which = argc > 2 ? argv[2] : "both";
  const std::int64_t size = size_mib * 1024 * 1024;
  qm::test::TempRoot root;

  // The payload is written piece by piece so memory stays small.
  const fs::path seed_folder = root.path() / "seed";
  fs::create_directories(seed_folder);
  std::string pieces;
  {
    std::ofstream out(seed_folder / "big.bin", std::ios::binary);
    for (std::int64_t offset = 0, i = 0; offset < size; offset += PIECE, ++i) {
      const std::string chunk =
          qm::test::pattern_data(static_cast<std::size_t>(std::min(PIECE, size - offset)), static_cast<std::uint32_t>(i));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      pieces += qm::test::sha1_bytes(chunk);
    }
  }
  qm::test::BNode info = qm::test::BNode::dict();
  info.set("name", qm::test::BNode::text("big.bin"));
  info.set("length", qm::test::BNode::number(size));
  info.set("piece length", qm::test::BNode::number(PIECE));
  info.set("pieces", qm::test::BNode::text(pieces));
  const std::string hash = qm::test::hex_of(qm::test::sha1_bytes(qm::test::bencode(info)));
  qm::test::OpenTracker tracker({hash});
  if (!tracker.running()) {
    std::fprintf(stderr, "tracker did not start\n");
    return 1;
  }
  qm::test::BNode document = qm::test::BNode::dict();
  document.set("announce", qm::test::BNode::text(tracker.announce_url()));
  document.set("info", info);
  const fs::path torrent = root.path() / "big.torrent";
  qm::test::write_bytes(torrent, qm::test::bencode(document));

  for (const qm::DiskStorage storage : {qm::DiskStorage::posix, qm::DiskStorage::mmap}) {
    const char* name = storage == qm::DiskStorage::posix ? "posix" : "mmap";
    if (which != "both" && which != name) continue;
    qm::TorrentCoreOptions options;
    options.route_probes = false;
    options.allow_peers_sharing_an_address = true;
    options.storage = storage;
    const fs::path leech_folder = root.path() / (std::string("leech-") + name);
    fs::create_directories(leech_folder);
    const long rss_before = resident_kib();
    {
      qm::TorrentCore seeder(loopback_config(seed_folder), options);
      qm::AddTorrentFileOptions seed;
      seed.seed_if_exists = true;
      seed.force_recheck = true;
      const auto recheck_start = clock_type::now();
      seeder.add_torrent_file(torrent.string(), seed);
      if (!wait_seed(seeder, hash, 600)) {
        std::fprintf(stderr, "%s: seeder did not verify\n", name);
        return 1;
      }
      const double recheck_s = seconds_since(recheck_start);
      tracker.wait_for_seeders(hash, 1, 10000);

      qm::TorrentCore leecher(loopback_config(leech_folder), options);
      const auto download_start = clock_type::now();
      leecher.add_torrent_file(torrent.string());
      const bool done = wait_seed(leecher, hash, 1200);
      const double download_s = seconds_since(download_start);
      std::printf(
          "storage=%s size_mib=%lld recheck_s=%.2f recheck_mib_s=%.1f download_s=%.2f download_mib_s=%.1f "
          "complete=%d rss_before_mib=%.0f rss_after_mib=%.0f\n",
          name, static_cast<long long>(size_mib), recheck_s, static_cast<double>(size_mib) / recheck_s, download_s,
          static_cast<double>(size_mib) / download_s, done ? 1 : 0, static_cast<double>(rss_before) / 1024.0,
          static_cast<double>(resident_kib()) / 1024.0);
      std::fflush(stdout);
      leecher.remove_torrent(hash, true);
    }
    std::error_code ec;
    fs::remove_all(leech_folder, ec);
  }
  return 0;
}
