// Round trip of get_status_snapshot through the bridge with 2,000 torrents
// in the real engine, as a share of the command's 0.25 s time-out, and the
// part of it that is encoding and decoding of the records.
//
// The benchmark is its own engine process: started with the worker argument
// it serves the real engine (route probes off, loopback only).
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/core_proxy.h"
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

void report(const char* what, std::vector<double> samples, double budget_ms) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double worst = samples.back();
  std::printf("%-44s median %8.2f ms  max %8.2f ms  (%5.1f%% / %5.1f%% of %.0f ms)\n", what, median, worst,
              100.0 * median / budget_ms, 100.0 * worst / budget_ms, budget_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (qm::is_worker_invocation(argc, argv)) {
    if (argc >= 4 && std::string(argv[2]) == "--portable-root") qm::set_portable_root_override(argv[3]);
    return qm::run_engine_process(&real_engine);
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
  std::vector<double> codec;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    const std::string wire = qm::encode_status_snapshot_response(Json(1), last);
    const auto decoded =
        qm::decode_status_snapshot_response(std::string_view(wire).substr(0, wire.size() - 1));
    codec.push_back(ms(Clock::now() - start));
    if (round == 0)
      std::printf("response size: %zu bytes, decoded %zu records\n", wire.size(), decoded->statuses.size());
  }
  report("encode + decode of the snapshot response", codec, budget);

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
