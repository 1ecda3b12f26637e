// Verification of complete existing data through the bridge and the real
// program's engine process: the torrent is added the way the program adds a
// torrent whose data is already in place (seed if it exists, with a forced
// recheck), and the clock runs from the add until the engine reports the
// torrent checked and seeding.
//
//   core_proxy_recheck_bench --engine-exe PATH --config FILE --torrent FILE
//                            --save-path DIR [--timeout SECONDS]
//
// PATH is the quillmere executable of a portable install (its folder is the
// root). Prints "seconds <s>" and "state <name>"; exits 1 on a time-out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  std::string engine_exe;
  std::string config_file;
  std::string torrent;
  std::string save_path;
  double timeout_s = 600.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--engine-exe") engine_exe = argv[i + 1];
    if (flag == "--config") config_file = argv[i + 1];
    if (flag == "--torrent") torrent = argv[i + 1];
    if (flag == "--save-path") save_path = argv[i + 1];
    if (flag == "--timeout") timeout_s = std::max(1.0, std::atof(argv[i + 1]));
  }
  if (engine_exe.empty() || config_file.empty() || torrent.empty() || save_path.empty()) {
    std::fprintf(stderr, "usage: %s --engine-exe PATH --config FILE --torrent FILE --save-path DIR [--timeout S]\n",
                 argv[0]);
    return 2;
  }
  const std::optional<qm::Json> config = qm::bench::read_config_file(config_file);
  if (!config) return 2;
  const auto engine = qm::bench::program_engine(*config, engine_exe);
  qm::CoreProxy& proxy = *engine;

  qm::AddTorrentFileOptions add;
  add.save_path = save_path;
  add.seed_if_exists = true;
  add.force_recheck = true;
  const auto start = Clock::now();
  const std::string hash = proxy.add_torrent_file(torrent, add);
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::string state;
  bool done = false;
  while (!done && Clock::now() < deadline) {
    for (const qm::TorrentStatus& status : proxy.get_status_snapshot()) {
      if (status.info_hash != hash) continue;
      state = status.state;
      done = status.is_seed && !status.checking && status.progress >= 1.0;
    }
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("seconds %.3f\nstate %s\n", seconds, state.c_str());
  proxy.shutdown();
  return done ? 0 : 1;
}
