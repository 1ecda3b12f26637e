// Importing a real qbittorrent-nox profile of 1,000 complete torrents: the
// time to add them all, the time until every one seeds, and the share that
// started from the client's own pieces (no recheck). The same torrents
// imported from their .torrent files alone (the data-folder search and a
// full check) give the comparison.
//
// Run on loopback only, in a scratch folder:
//   unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash ./client_import_bench [--count N]
#include "core/engine/torrent_core.h"
#include "session/capacity/torrent_cap.h"
#include "session/engine_host.h"
#include "session/import/import_batch.h"
#include "session/import/opener_import_target.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/torrent_opener.h"
#include "session/window_settings.h"
#include "support/loopback_config.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t count_files(const fs::path& folder, const std::string& ending) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) ++count;
  }
  return count;
}

// qbittorrent-nox on loopback (DHT, LSD, PeX, UPnP/NAT-PMP off) takes the
// torrents without a check and is ended by its pid once it has written the
// resume data of every one.
bool make_profile(const fs::path& home, const fs::path& incoming, const fs::path& save, std::size_t count) {
  fs::create_directories(home / ".config/qBittorrent");
  std::ofstream(home / ".config/qBittorrent/qBittorrent.conf")
      << "[LegalNotice]\nAccepted=true\n\n[BitTorrent]\nSession\\DHTEnabled=false\nSession\\LSDEnabled=false\n"
      << "Session\\PeXEnabled=false\nSession\\Interface=lo\nSession\\InterfaceName=lo\n"
      << "Session\\InterfaceAddress=127.0.0.1\nSession\\Port=" << qm::test::free_loopback_port() << "\n"
      << "Session\\DefaultSavePath=" << qm::path_text(save) << "\nSession\\QueueingSystemEnabled=false\n"
      << "Session\\AddTrackersEnabled=false\n\n[Network]\nPortForwardingEnabled=false\n\n"
      << "[Preferences]\nConnection\\UPnP=false\nConnection\\ResolvePeerCountries=false\nWebUI\\Enabled=false\n";
  QStringList arguments{QStringLiteral("--skip-dialog=true"), QStringLiteral("--skip-hash-check"),
                        QString::fromStdString("--save-path=" + qm::path_text(save))};
  for (const auto& entry : fs::directory_iterator(incoming)) arguments << QString::fromStdString(entry.path().string());
  QProcessEnvironment env;
  env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / ".config").string()));
  env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / ".local/share").string()));
  QProcess client;
  client.setProcessEnvironment(env);
  client.setStandardOutputFile(QString::fromStdString((home / "qbittorrent.log").string()));
  client.setStandardErrorFile(QString::fromStdString((home / "qbittorrent.log").string()), QIODevice::Append);
  client.start(QStringLiteral("/usr/bin/qbittorrent-nox"), arguments);
  if (!client.waitForStarted(10000)) return false;
  const fs::path backup = home / ".local/share/qBittorrent/BT_backup";
  const bool written = qm::test::wait_until([&] { return count_files(backup, ".fastresume") >= count; }, 300s, 200ms);
  const auto pid = static_cast<pid_t>(client.processId());
  ::kill(pid, SIGTERM);
  const bool ended = qm::test::wait_until_ended(pid, 120s);
  if (!ended) ::kill(pid, SIGKILL);
  client.waitForFinished(10000);
  return written && ended;
}

struct Result {
  double add_ms = 0;
  double seeding_ms = 0;
  std::size_t added = 0;
  std::size_t carried = 0;
  std::size_t seeding = 0;
};

class FixedCapacity final : public qm::CapacityProbe {
 public:
  qm::SystemCapacity _detect_system_capacity() const override { return {8, 32}; }
};

class QuietNotice final : public qm::TorrentLimitNotice {
 public:
  void torrent_limit_reached(const std::string&, const std::string&) override {}
};

class SilentHost final : public qm::OpenTargetHost {
 public:
  void bring_to_front() override {}
  bool ask_merge() override { return false; }
  void inform(const std::string&, const std::vector<std::pair<std::string, std::string>>&) override {}
  void warn(const std::string&) override {}
  void trackers_changed(const std::string&) override {}
  void warn_error(const std::string&) override {}
  void critical_error(const std::string&) override {}
  void notify_added(const std::string&) override {}
  void torrent_added(const std::string&) override {}
};

// One import into a fresh engine and library.
Result import_once(const fs::path& source, const fs::path& data_folder, std::size_t count) {
  using namespace qm;
  test::TempRoot root;
  Json config = test::loopback_engine_config(root.path() / "Downloads");
  config["ui"] = Json{{"language", "en"}, {"show_add_dialog", false}, {"performance_profile", "balanced"}};
  config["max_total_torrents"] = 5000;
  TorrentCoreOptions options;
  options.route_probes = false;
  TorrentCore engine(config, options);
  EngineHost engines(&engine, std::nullopt, true, nullptr, EngineHost::Texts{});
  ListRuntimeState runtime;
  WindowSettings settings(config);
  SaveLocations locations(config, settings);
  SessionStore store;
  SessionPersistence session(runtime, store, std::make_unique<SessionStoreAsyncWriter>(store), engines, config);
  session._load_session_entries();
  FixedCapacity capacity;
  QuietNotice notice;
  SilentHost host;
  TorrentCap cap(config, runtime, engines, &session, capacity, notice);
  TorrentOpener opener(config, runtime, engines, &session, locations, host);
  opener.set_torrent_cap(&cap);
  OpenerImportTarget target(opener, engines, runtime, &session, nullptr);
  ImportBatch batch(target);

  Result result;
  const auto start = Clock::now();
  batch.start({path_text(source)}, path_text(data_folder), 10);
  batch.run_to_end();
  result.add_ms = ms_since(start);
  result.added = batch.summary().added;
  result.carried = batch.summary().pieces_carried;
  const auto all_seeding = [&] {
    std::size_t seeding = 0;
    for (const TorrentStatus& s : engine.get_status_snapshot()) {
      if (s.is_seed && !s.checking && s.progress >= 1.0) ++seeding;
    }
    result.seeding = seeding;
    return seeding >= count;
  };
  (void)test::wait_until(all_seeding, 600s, 100ms);
  result.seeding_ms = ms_since(start);
  session._close_session_writer();
  engine.shutdown();
  return result;
}

void print(const char* label, const Result& r, std::size_t count) {
  std::printf("%-34s %5zu torrents  add %8.0f ms  all seeding %8.0f ms  seeding %5zu  no recheck %5.1f %%\n", label,
              count, r.add_ms, r.seeding_ms, r.seeding,
              count > 0 ? 100.0 * static_cast<double>(r.carried) / static_cast<double>(count) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::size_t count = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0) count = static_cast<std::size_t>(std::stoul(argv[i + 1]));
  }
  QTemporaryDir scratch;
  const fs::path root = scratch.path().toStdString();
  const fs::path incoming = root / "incoming";
  const fs::path data = root / "data";
  const fs::path home = root / "home";
  fs::create_directories(incoming);
  for (std::size_t i = 0; i < count; ++i) {
    qm::test::TorrentBuilder builder = qm::test::TorrentBuilder::single_file(
        "item-" + std::to_string(i) + ".bin", qm::test::pattern_data(48 * 1024, static_cast<std::uint32_t>(i + 1)));
    builder.piece_length(16 * 1024);
    builder.write_torrent(incoming / ("item-" + std::to_string(i) + ".torrent"));
    builder.write_payload(data);
  }
  if (!make_profile(home, incoming, data, count)) {
    std::fprintf(stderr, "qbittorrent-nox did not make the profile (see %s)\n", (home / "qbittorrent.log").c_str());
    return 1;
  }
  const fs::path backup = home / ".local/share/qBittorrent/BT_backup";
  print("qBittorrent profile (resume data)", import_once(backup, root / "elsewhere", count), count);
  print(".torrent files only (search+check)", import_once(incoming, data, count), count);
  return 0;
}
