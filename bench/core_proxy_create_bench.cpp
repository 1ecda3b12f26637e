// Torrent creation through the bridge and the real program's engine
// process, the way the window runs it: the creation starts in the engine,
// which hashes on its own threads, and its progress is asked for a few times
// a second until it ends (here more often, to time the end closely). The clock runs from the start until the engine
// reports the file written.
//
//   core_proxy_create_bench --engine-exe PATH --config FILE --source PATH
//                           --output FILE [--piece-size BYTES] [--timeout SECONDS]
//
// PATH is the quillmere executable of a portable install (its folder is the
// root). Prints "seconds <s>", "bytes <n>" and "files <n>"; exits 1 on a
// failure or a time-out.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "program_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
// Finer than the window's questions, so the end is seen within a few
// milliseconds of the engine finishing.
constexpr std::chrono::milliseconds POLL_INTERVAL{20};
constexpr std::chrono::milliseconds SETTLE_TIME{2000};

}  // namespace

int main(int argc, char** argv) {
  std::string engine_exe;
  std::string config_file;
  qm::CreateTorrentOptions options;
  double timeout_s = 1800.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--engine-exe") engine_exe = argv[i + 1];
    if (flag == "--config") config_file = argv[i + 1];
    if (flag == "--source") options.source_path = argv[i + 1];
    if (flag == "--output") options.output_path = argv[i + 1];
    if (flag == "--piece-size") options.piece_size = std::atoll(argv[i + 1]);
    if (flag == "--timeout") timeout_s = std::max(1.0, std::atof(argv[i + 1]));
  }
  if (engine_exe.empty() || config_file.empty() || options.source_path.empty() || options.output_path.empty()) {
    std::fprintf(stderr,
                 "usage: %s --engine-exe PATH --config FILE --source PATH --output FILE [--piece-size BYTES] "
                 "[--timeout S]\n",
                 argv[0]);
    return 2;
  }
  const std::optional<qm::Json> config = qm::bench::read_config_file(config_file);
  if (!config) return 2;
  const auto engine = qm::bench::program_engine(*config, engine_exe);
  qm::CoreProxy& proxy = *engine;

  // A creation meets an engine that has been running for a while: the
  // start-up work of a fresh engine process is left out of the time.
  std::this_thread::sleep_for(SETTLE_TIME);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(timeout_s);
  const std::int64_t job = proxy.begin_create_torrent(options);
  qm::TorrentCreationProgress progress;
  for (;;) {
    progress = proxy.create_torrent_progress(job);
    if (progress.state != qm::CreationState::running) break;
    if (Clock::now() >= deadline) {
      proxy.cancel_create_torrent(job);
      std::printf("timeout\n");
      return 1;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (progress.state != qm::CreationState::done) {
    std::printf("failed %s\n", progress.error.c_str());
    return 1;
  }
  std::printf("seconds %.3f\nbytes %lld\nfiles %d\n", seconds, static_cast<long long>(progress.bytes_total),
              progress.files_total);
  proxy.shutdown();
  return 0;
}
