// Session persistence with 2,000 torrents: the start-up share (load the
// stored entries, restore them into the engine, take the first snapshot the
// first tick draws) and one periodic pass on the window thread, with the
// engine's snapshot shown apart from the window's own work.
#include "core/engine/torrent_core.h"
#include "ui/session_persistence.h"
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

struct Harness {
  Harness(EngineInterface& e, const Json& cfg) : engine(e), config(cfg) {
    SessionPersistenceHooks hooks;
    hooks.engine = [this]() -> EngineInterface& { return engine; };
    hooks.config = [this]() -> const Json& { return config; };
    hooks.clock = [this] { return clock; };
    persistence = std::make_unique<SessionPersistence>(runtime, store, std::make_unique<SessionStoreAsyncWriter>(store),
                                                       std::move(hooks));
  }
  EngineInterface& engine;
  Json config;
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

  // Saved session of 2,000 torrents (tiny files made by the engine).
  {
    auto engine = make_engine(config);
    Harness h(*engine, config);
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
      h.persistence->_remember_torrent(inspection->info_hash, file, "", downloads);
      if (i % 3 == 0) h.runtime._download_user_queue.push_back(inspection->info_hash);
    }
    for (const auto& [hash, entry] : h.runtime._session_entries) h.persistence->_update_session_state(hash, false);
    h.persistence->_schedule_session_save();
    h.persistence->_close_session_writer();
    engine->shutdown();
  }

  // Start-up: load, restore, first snapshot.
  auto engine = make_engine(config);
  const auto start = Clock::now();
  Harness h(*engine, config);
  h.persistence->_load_session_entries();
  const auto loaded = Clock::now();
  h.persistence->_restore_session();
  const auto restored = Clock::now();
  const auto first = engine->get_status_snapshot();
  const auto ticked = Clock::now();
  std::printf("startup with %d saved torrents: load %.1f ms, restore %.1f ms, first snapshot %.1f ms (%zu rows), total %.1f ms\n",
              TORRENTS, ms(loaded - start), ms(restored - loaded), ms(ticked - restored), first.size(),
              ms(ticked - start));

  // Periodic passes: the whole pass, and the engine snapshot alone.
  std::vector<double> passes;
  std::vector<double> snapshots;
  for (int run = 0; run < 10; ++run) {
    h.clock += 10.0;
    const auto s0 = Clock::now();
    (void)engine->get_status_snapshot();
    const auto s1 = Clock::now();
    h.persistence->_persist_current_session();
    const auto s2 = Clock::now();
    snapshots.push_back(ms(s1 - s0));
    passes.push_back(ms(s2 - s1));
  }
  std::sort(passes.begin(), passes.end());
  std::sort(snapshots.begin(), snapshots.end());
  std::printf("periodic pass with %d entries: median %.2f ms (max %.2f); of which engine snapshot median %.2f ms; "
              "window share median %.2f ms\n",
              TORRENTS, passes[passes.size() / 2], passes.back(), snapshots[snapshots.size() / 2],
              passes[passes.size() / 2] - snapshots[snapshots.size() / 2]);
  h.persistence->_close_session_writer();
  engine->shutdown();
  return 0;
}
