// One side of a transfer between this program and another client: the real
// program's engine process, driven through the bridge, either downloads a
// torrent (from a .torrent file or a magnet link whose metadata it must fetch
// from the swarm) or seeds one from complete data already in place.
//
//   core_proxy_interop_bench --engine-exe PATH --config FILE --save-path DIR
//                            (--torrent FILE | --magnet URI) [--seed] [--timeout SECONDS]
//
// An engine that does not start or refuses the torrent prints "failed <why>"
// and exits 3.
// Downloading, it prints "complete seconds <s>" once the engine reports every
// wanted byte verified and exits 0, or "incomplete ..." with the last state
// and exits 1 when the time is up. Seeding, it prints "seeding" once the data
// is checked and then keeps the engine running until SIGTERM or the time-out
// (exit 0); SIGUSR1 makes it announce at once, so that it dials peers that
// announced since (some clients never dial a loopback peer a tracker names).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "program_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_requested = 0;
volatile std::sig_atomic_t announce_requested = 0;

void on_terminate(int) { stop_requested = 1; }
void on_announce(int) { announce_requested = 1; }

struct Seen {
  bool found = false;
  qm::TorrentStatus status;
};

// Each run holds one torrent; a magnet's hash may change form once its
// metadata arrives, so the only torrent is the one followed.
Seen only_torrent(qm::CoreProxy& proxy) {
  Seen seen;
  for (const qm::TorrentStatus& status : proxy.get_status_snapshot()) {
    seen.found = true;
    seen.status = status;
  }
  return seen;
}

bool complete(const Seen& seen) {
  return seen.found && seen.status.is_seed && !seen.status.checking && seen.status.progress >= 1.0 &&
         seen.status.error.empty();
}

void print_state(const char* word, const Seen& seen) {
  std::printf("%s state %s progress %.4f peers %d seeds %d error %s\n", word,
              seen.found ? seen.status.state.c_str() : "(none)", seen.found ? seen.status.progress : 0.0,
              seen.found ? seen.status.num_peers : 0, seen.found ? seen.status.num_seeds : 0,
              seen.found && !seen.status.error.empty() ? seen.status.error.c_str() : "-");
  std::fflush(stdout);
}

// The engine process runs in its own folder: every path it is given is absolute.
std::string absolute(const std::string& path) {
  return path.empty() ? path : std::filesystem::absolute(path).lexically_normal().string();
}

int run(int argc, char** argv);

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::printf("failed %s\n", error.what());
    return 3;
  }
}

namespace {

int run(int argc, char** argv) {
  std::string engine_exe;
  std::string config_file;
  std::string torrent;
  std::string magnet;
  std::string save_path;
  bool seed = false;
  double timeout_s = 120.0;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--seed") {
      seed = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string value = argv[++i];
    if (flag == "--engine-exe") engine_exe = absolute(value);
    if (flag == "--config") config_file = value;
    if (flag == "--torrent") torrent = absolute(value);
    if (flag == "--magnet") magnet = value;
    if (flag == "--save-path") save_path = absolute(value);
    if (flag == "--timeout") timeout_s = std::max(1.0, std::atof(value.c_str()));
  }
  if (engine_exe.empty() || config_file.empty() || save_path.empty() || torrent.empty() == magnet.empty() ||
      (seed && torrent.empty())) {
    std::fprintf(stderr,
                 "usage: %s --engine-exe PATH --config FILE --save-path DIR (--torrent FILE | --magnet URI) "
                 "[--seed] [--timeout S]\n(seeding needs --torrent)\n",
                 argv[0]);
    return 2;
  }
  std::signal(SIGTERM, on_terminate);
  std::signal(SIGINT, on_terminate);
  std::signal(SIGUSR1, on_announce);

  const std::optional<qm::Json> config = qm::bench::read_config_file(config_file);
  if (!config) return 2;
  const auto engine = qm::bench::program_engine(*config, engine_exe);
  qm::CoreProxy& proxy = *engine;

  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::string hash;
  if (!torrent.empty()) {
    qm::AddTorrentFileOptions add;
    add.save_path = save_path;
    add.seed_if_exists = seed;
    add.force_recheck = seed;
    hash = proxy.add_torrent_file(torrent, add);
  } else {
    qm::AddMagnetOptions add;
    add.save_path = save_path;
    hash = proxy.add_magnet(magnet, add);
  }
  if (hash.empty()) {
    std::printf("refused the engine did not add the torrent\n");
    proxy.shutdown();
    return 1;
  }
  std::printf("added %s\n", hash.c_str());
  std::fflush(stdout);

  Seen seen;
  bool done = false;
  bool announced_seeding = false;
  while (stop_requested == 0 && Clock::now() < deadline) {
    if (announce_requested != 0) {
      announce_requested = 0;
      proxy.force_announce_all();
    }
    seen = only_torrent(proxy);
    if (complete(seen)) {
      if (!seed) {
        done = true;
        break;
      }
      if (!announced_seeding) {
        announced_seeding = true;
        done = true;
        std::printf("seeding\n");
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!seed && done) {
    std::printf("complete seconds %.3f\n", seconds);
  } else if (!done) {
    print_state(seed ? "unseeded" : "incomplete", seen);
  } else {
    print_state("stopped", seen);
  }
  std::fflush(stdout);
  proxy.shutdown();
  return done ? 0 : 1;
}

}  // namespace
