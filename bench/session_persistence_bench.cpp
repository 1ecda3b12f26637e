// Session persistence with 2,000 saved torrents, as the window thread sees it.
//
// Start-up share: from the moment the window starts its session work to the
// data of its first tick: open the session store, load the stored entries,
// restore every torrent into the engine, take the first status snapshot. The
// engine here runs in this process; in the program the same requests cross
// the bridge to the engine process. Not included: creating the engine
// session (shown apart), building the window, starting the engine process,
// sorting and drawing the first tick.
//
// Periodic pass: one pass in which no entry changed, and one in which every
// torrent's counters rose so the whole document goes to the writer. Time
// spent inside the engine (snapshot, resume-data requests) is shown apart
// from the window's own work; passes that ask for resume data are reported
// on their own line. The writer's database write runs off the window thread
// and is shown apart as well.
#include "core/engine/torrent_core.h"
#include "timed_engine.h"
#include "session/engine_source.h"
#include "session/persistence/session_persistence.h"
#include "session/transfer_counters.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;
constexpr int TORRENTS = 2000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Json loopback_config(const std::string& save_path) {
  Json config = Json::object();
  config["listen_interfaces"] = "127.0.0.1:0";
  for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
  config["save_path"] = save_path;
  return config;
}

std::unique_ptr<TorrentCore> make_engine(const Json& config) {
  TorrentCoreOptions options;
  options.route_probes = false;
  return std::make_unique<TorrentCore>(config, options);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

struct Harness {
  Harness(EngineInterface& e, const Json& cfg) : engine(e), config(cfg) {
    persistence = std::make_unique<SessionPersistence>(runtime, store, std::make_unique<SessionStoreAsyncWriter>(store),
                                                       engines, config);
    persistence->set_clock([this] { return clock; });
    persistence->set_transfer_counters(&counters);
  }
  // The window's all-time counters: raised between passes to make every
  // entry change.
  struct Counters final : TransferCounters {
    std::optional<std::int64_t> uploaded_counter(const std::string&) const override { return uploaded; }
    std::optional<std::int64_t> downloaded_counter(const std::string&) const override { return std::nullopt; }
    std::int64_t uploaded = 0;
  };
  EngineInterface& engine;
  FixedEngineSource engines{engine};
  Json config;
  Counters counters;
  double clock = 0.0;
  ListRuntimeState runtime;
  SessionStore store;
  std::unique_ptr<SessionPersistence> persistence;
};

}  // namespace

int main() {
  QTemporaryDir dir;
  set_portable_root_override(dir.path().toStdString());
  const std::string downloads = path_text(downloads_path());
  const Json config = loopback_config(downloads);

  // Saved session of 2,000 torrents (tiny files made by the engine). Each
  // one remembered schedules a save, as an import of many files does.
  {
    auto engine = make_engine(config);
    Harness h(*engine, config);
    Clock::duration remembering{};
    Clock::duration last_hundred{};
    for (int i = 0; i < TORRENTS; ++i) {
      const std::string source = path_text(portable_path({"src", std::to_string(i) + ".bin"}));
      fs::create_directories(portable_path({"src"}));
      std::ofstream(source, std::ios::binary) << "payload " << i;
      // A one-piece, one-file torrent written by hand.
      const std::string payload = "payload " + std::to_string(i);
      const QByteArray sha = QCryptographicHash::hash(QByteArray::fromStdString(payload), QCryptographicHash::Sha1);
      const std::string name = std::to_string(i) + ".bin";
      const std::string bytes = "d4:infod6:lengthi" + std::to_string(payload.size()) + "e4:name" +
                                std::to_string(name.size()) + ":" + name + "12:piece lengthi16384e6:pieces20:" +
                                sha.toStdString() + "ee";
      fs::create_directories(portable_path({"in"}));
      const std::string file = path_text(portable_path({"in", std::to_string(i) + ".torrent"}));
      std::ofstream(file, std::ios::binary) << bytes;
      const auto inspection = engine->inspect_torrent_file(file);
      if (!inspection) return 1;
      const auto r0 = Clock::now();
      h.persistence->_remember_torrent(inspection->info_hash, file, "", downloads);
      const auto took = Clock::now() - r0;
      remembering += took;
      if (i >= TORRENTS - 100) last_hundred += took;
      if (i % 3 == 0) h.runtime.holds.add_to_download_queue(inspection->info_hash);
    }
    for (const auto& [hash, entry] : h.runtime._session_entries) h.persistence->_update_session_state(hash, false);
    h.persistence->_schedule_session_save();
    h.persistence->_close_session_writer();
    engine->shutdown();
    std::printf("remembering %d torrents one after another, each scheduling a save: %.1f ms in all, "
                "the last 100 %.1f ms (copying each .torrent file included)\n",
                TORRENTS, ms(remembering), ms(last_hundred));
  }

  // Start-up: open the store, load, restore, first snapshot.
  const auto engine_start = Clock::now();
  auto core = make_engine(config);
  const auto engine_ready = Clock::now();
  bench::TimedEngine engine(*core);
  const auto start = Clock::now();
  Harness h(engine, config);
  h.persistence->_load_session_entries();
  const auto loaded = Clock::now();
  engine.reset();
  h.persistence->_restore_session();
  const auto restored = Clock::now();
  const double restore_engine_ms = ms(engine.spent());
  const auto first = engine.get_status_snapshot();
  const auto ticked = Clock::now();
  std::printf(
      "start-up share, start to the first tick's data, %d saved torrents: %.1f ms "
      "(open store + load %.1f ms, restore %.1f ms of which engine %.1f ms, first snapshot %.1f ms, %zu rows); "
      "engine session creation before it %.1f ms; window build, engine process start and drawing not included\n",
      TORRENTS, ms(ticked - start), ms(loaded - start), ms(restored - loaded), restore_engine_ms,
      ms(ticked - restored), first.size(), ms(engine_ready - engine_start));
  (void)h.persistence->_flush_session_save();

  // Periodic passes 5 s apart: the resume-data request comes every 25 s.
  std::vector<double> quiet_window, changed_window, resume_engine, resume_window, engine_in_pass, writer;
  for (int run = 0; run < 30; ++run) {
    const bool change = run % 2 == 1;
    if (change) h.counters.uploaded += 1024;
    h.clock += 5.0;
    const auto asked_before = h.persistence->last_resume_save();
    const int saves_before = h.persistence->saves_scheduled();
    engine.reset();
    const auto s0 = Clock::now();
    h.persistence->_persist_current_session();
    const auto s1 = Clock::now();
    const double pass = ms(s1 - s0);
    const double in_engine = ms(engine.spent());
    const bool asked_resume = h.persistence->last_resume_save() != asked_before;
    const bool saved = h.persistence->saves_scheduled() != saves_before;
    if (asked_resume) {
      resume_engine.push_back(in_engine);
      resume_window.push_back(pass - in_engine);
    } else if (saved) {
      changed_window.push_back(pass - in_engine);
      engine_in_pass.push_back(in_engine);
    } else {
      quiet_window.push_back(pass - in_engine);
      engine_in_pass.push_back(in_engine);
    }
    const auto w0 = Clock::now();
    (void)h.persistence->_flush_session_save();
    if (saved) writer.push_back(ms(Clock::now() - w0));
  }
  std::printf("periodic pass with %d entries, window thread without engine time: nothing changed median %.2f ms "
              "(max %.2f, %zu passes); every entry changed median %.2f ms (max %.2f, %zu passes)\n",
              TORRENTS, median(quiet_window), largest(quiet_window), quiet_window.size(), median(changed_window),
              largest(changed_window), changed_window.size());
  std::printf("  engine inside those passes (status snapshot) median %.2f ms; passes asking for resume data: "
              "engine %.1f ms, window %.2f ms (median of %zu); writer off the window thread %.1f ms per document\n",
              median(engine_in_pass), median(resume_engine), median(resume_window), resume_engine.size(),
              median(writer));
  h.persistence->_close_session_writer();
  engine.shutdown();
  return 0;
}
