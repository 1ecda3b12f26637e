// Round trip of get_status_snapshot through the bridge with 2,000 torrents
// in the real engine, as a share of the command's 0.25 s time-out, and the
// part of it that is encoding and decoding of the records.
//
// The benchmark is its own engine process: started with the worker argument
// it serves the real engine (route probes off, loopback only).
//
// For the peer benchmarks (bench/peers) it takes the real program instead:
//   --engine-exe PATH   the quillmere executable of a portable install serves
//                       as the engine process (its folder is the root)
//   --config FILE       the engine configuration (JSON)
//   --torrent-list FILE "<info hash> <.torrent path>" lines to add, paused
//   --rounds N          snapshots to time (default 30)
//   --interval-ms N     pause between two timed snapshots (default 0)
// and then prints one "sample_ms <ms>" line per round and a "torrents <n>"
// line, and nothing else is measured.
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_proxy.h"
#include "program_engine.h"
#include "core/engine/torrent_core.h"
#include "core/protocol_table.h"
#include "core/record_json.h"
#include "core/status_wire.h"
#include "core/wire_format.h"
#include "core/worker_process.h"
#include "utils/portable_paths.h"

namespace {

using qm::Json;
using Clock = std::chrono::steady_clock;

constexpr int kTorrents = 2000;
constexpr int kRounds = 30;

std::string bstring(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A single-file torrent whose data does not exist: it stays idle.
std::string torrent_bytes(int index) {
  const std::string name = "bench-" + std::to_string(index) + ".bin";
  const std::string fake_piece(20, static_cast<char>('a' + index % 26));
  return "d4:infod6:lengthi" + std::to_string(1'000'000 + index) + "e4:name" + bstring(name) +
         "12:piece lengthi1048576e6:pieces" + bstring(fake_piece) + "ee";
}

std::unique_ptr<qm::EngineInterface> real_engine(const Json& config) {
  qm::TorrentCoreOptions options;
  options.route_probes = false;
  return std::make_unique<qm::TorrentCore>(config, options);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void report(const char* what, std::vector<double> samples, double budget_ms) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double worst = samples.back();
  std::printf("%-44s median %8.2f ms  max %8.2f ms  (%5.1f%% / %5.1f%% of %.0f ms)\n", what, median, worst,
              100.0 * median / budget_ms, 100.0 * worst / budget_ms, budget_ms);
}

// The peer benchmarks' form: the real program's engine process, the given
// torrents held paused, machine-readable samples.
int run_with_program(const std::string& engine_exe, const std::string& config_file, const std::string& torrent_list,
                     int rounds, int interval_ms) {
  const std::optional<Json> config = qm::bench::read_config_file(config_file);
  if (!config) return 2;
  const auto engine = qm::bench::program_engine(*config, engine_exe);
  qm::CoreProxy& proxy = *engine;

  std::ifstream list(torrent_list);
  std::string line;
  std::size_t added = 0;
  double add_ms = 0.0;
  double pause_ms = 0.0;
  while (std::getline(list, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    qm::AddTorrentFileOptions add;
    add.force_recheck = false;
    const auto t0 = Clock::now();
    const std::string hash = proxy.add_torrent_file(line.substr(space + 1), add);
    const auto t1 = Clock::now();
    if (hash.empty()) continue;
    proxy.pause_torrent(hash);
    add_ms += ms(t1 - t0);
    pause_ms += ms(Clock::now() - t1);
    ++added;
  }
  // The adds and pauses show the cost of one small exchange with the engine.
  std::printf("add_ms_each %.3f\npause_ms_each %.3f\n", add_ms / static_cast<double>(std::max<std::size_t>(1, added)),
              pause_ms / static_cast<double>(std::max<std::size_t>(1, added)));
  // The first snapshot after the adds warms the bridge's cache; it is not timed.
  std::size_t seen = proxy.get_status_snapshot().size();
  for (int round = 0; round < rounds; ++round) {
    if (interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    const auto start = Clock::now();
    const std::vector<qm::TorrentStatus> snapshot = proxy.get_status_snapshot();
    std::printf("sample_ms %.3f\n", ms(Clock::now() - start));
    seen = snapshot.size();
  }
  std::printf("torrents %zu\nadded %zu\n", seen, added);
  proxy.shutdown();
  return seen == added ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qm::is_worker_invocation(argc, argv)) {
    if (argc >= 4 && std::string(argv[2]) == "--portable-root") qm::set_portable_root_override(argv[3]);
    return qm::run_engine_process(&real_engine);
  }
  std::string engine_exe;
  std::string config_file;
  std::string torrent_list;
  int rounds = kRounds;
  int interval_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--engine-exe") engine_exe = argv[i + 1];
    if (flag == "--config") config_file = argv[i + 1];
    if (flag == "--torrent-list") torrent_list = argv[i + 1];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--interval-ms") interval_ms = std::max(0, std::atoi(argv[i + 1]));
  }
  if (!engine_exe.empty()) {
    if (config_file.empty() || torrent_list.empty()) {
      std::fprintf(stderr, "--engine-exe needs --config and --torrent-list\n");
      return 2;
    }
    return run_with_program(engine_exe, config_file, torrent_list, rounds, interval_ms);
  }
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString();
  qm::set_portable_root_override(root);

  qm::CoreProxyOptions options;
  options.executable = qm::executable_path();
  options.extra_arguments = {"--portable-root", root};
  options.working_directory = root;
  const Json config{{"dht", false},
                    {"pex", false},
                    {"lsd", false},
                    {"upnp", false},
                    {"natpmp", false},
                    {"listen_interfaces", "127.0.0.1:0"},
                    {"save_path", root + "/Downloads"}};
  qm::CoreProxy proxy(config, false, options);

  for (int i = 0; i < kTorrents; ++i) {
    const std::string file = root + "/t" + std::to_string(i) + ".torrent";
    std::ofstream(file, std::ios::binary) << torrent_bytes(i);
    (void)proxy.add_torrent_file(file);
  }
  const double budget = static_cast<double>(qm::command_spec("get_status_snapshot").timeout.count());

  // Rounds that miss the time-out return the cached snapshot; they are counted.
  std::vector<double> round_trips;
  std::vector<qm::TorrentStatus> last;
  int stale = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    std::vector<qm::TorrentStatus> snapshot = proxy.get_status_snapshot();
    round_trips.push_back(ms(Clock::now() - start));
    if (snapshot.size() != static_cast<std::size_t>(kTorrents)) ++stale;
    if (!snapshot.empty()) last = std::move(snapshot);
  }
  proxy.shutdown();
  std::printf("torrents in snapshot: %zu, rounds answered from the cache: %d of %d\n", last.size(), stale,
              kRounds);
  report("get_status_snapshot round trip (bridge)", round_trips, budget);

  // The bridge's own part: what the engine process writes and the window
  // reads for one snapshot.
  // Timed by this thread's CPU time: other work on the machine does not count.
  std::vector<double> encode_cpu;
  std::vector<double> decode_cpu;
  for (int round = 0; round < kRounds; ++round) {
    const double t0 = thread_cpu_ms();
    const std::string wire = qm::encode_status_snapshot_response(Json(1), last);
    const double t1 = thread_cpu_ms();
    const auto decoded =
        qm::decode_status_snapshot_response(std::string_view(wire).substr(0, wire.size() - 1));
    const double t2 = thread_cpu_ms();
    encode_cpu.push_back(t1 - t0);
    decode_cpu.push_back(t2 - t1);
    if (round == 0)
      std::printf("response size: %zu bytes, decoded %zu records\n", wire.size(), decoded->statuses.size());
  }
  report("encode of the snapshot response (CPU)", encode_cpu, budget);
  report("decode of the snapshot response (CPU)", decode_cpu, budget);

  // The engine's own part, measured inside this process for comparison.
  std::vector<double> engine_side;
  {
    auto engine = real_engine(config);
    for (int i = 0; i < kTorrents; ++i)
      (void)engine->add_torrent_file(root + "/t" + std::to_string(i) + ".torrent");
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      (void)engine->get_status_snapshot();
      engine_side.push_back(ms(Clock::now() - start));
    }
  }
  report("engine get_status_snapshot (in process)", engine_side, budget);
  return 0;
}
