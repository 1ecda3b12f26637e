// The import of other clients' profiles: for qbittorrent-nox and for
// transmission-daemon, a profile the real client made of N complete tiny
// torrents (support/client_profiles.h), imported into a fresh engine and
// library. Per client: the time to import them all, the time until every
// one seeds, the share that started from the client's own pieces without a
// full recheck, and the payload bytes downloaded (must be 0). The same
// torrents imported from their .torrent files alone (the data-folder search
// and a full check) give the comparison.
//
// Run on loopback only, in a scratch folder:
//   unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash ./client_import_bench [--count N] [--work DIR]
//   [--keep]
// One line per import:
//   import client=<c> source=<resume|torrent_files> torrents=N added=N import_s=S seeding_s=S seeding=N
//          no_recheck=N downloaded=B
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
#include "support/client_profiles.h"
#include "support/loopback_config.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tiny payloads: two pieces each, so a piece map means something.
constexpr std::size_t PAYLOAD_BYTES = 32 * 1024;
constexpr std::int64_t PIECE_BYTES = 16 * 1024;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Result {
  double import_s = 0;
  double seeding_s = 0;
  std::size_t added = 0;
  std::size_t no_recheck = 0;
  std::size_t seeding = 0;
  std::int64_t downloaded = 0;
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

// One import into a fresh engine and library; `data_folder` is where data
// without resume data is searched.
Result import_once(const fs::path& source, const fs::path& data_folder, std::size_t count) {
  using namespace qm;
  test::TempRoot root;
  Json config = test::loopback_engine_config(root.path() / "Downloads");
  config["ui"] = Json{{"language", "en"}, {"show_add_dialog", false}, {"performance_profile", "balanced"}};
  config["max_total_torrents"] = static_cast<int>(count) + 100;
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
  result.import_s = seconds_since(start);
  result.added = batch.summary().added;
  result.no_recheck = batch.summary().pieces_carried;
  const auto all_seeding = [&] {
    std::size_t seeding = 0;
    std::int64_t downloaded = 0;
    for (const TorrentStatus& s : engine.get_status_snapshot()) {
      if (s.is_seed && !s.checking && !s.paused && s.progress >= 1.0) ++seeding;
      downloaded += s.total_payload_download;
    }
    result.seeding = seeding;
    result.downloaded = downloaded;
    return seeding >= count;
  };
  (void)test::wait_until(all_seeding, 600s, 50ms);
  result.seeding_s = seconds_since(start);
  session._close_session_writer();
  engine.shutdown();
  return result;
}

void print(const char* client, const char* source, const Result& r, std::size_t count) {
  std::printf("import client=%s source=%s torrents=%zu added=%zu import_s=%.3f seeding_s=%.3f seeding=%zu "
              "no_recheck=%zu downloaded=%lld\n",
              client, source, count, r.added, r.import_s, r.seeding_s, r.seeding, r.no_recheck,
              static_cast<long long>(r.downloaded));
  std::fflush(stdout);
}

// The .torrent files and the data of `count` torrents of one client (its
// own payloads, so that the two clients' torrents never share a hash).
std::vector<fs::path> write_torrents(const std::string& client, std::uint32_t seed, std::size_t count,
                                     const fs::path& incoming, const fs::path& data) {
  fs::create_directories(incoming);
  std::vector<fs::path> files;
  files.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = client + "-" + std::to_string(i);
    qm::test::TorrentBuilder builder = qm::test::TorrentBuilder::single_file(
        name + ".bin", qm::test::pattern_data(PAYLOAD_BYTES, seed + static_cast<std::uint32_t>(i)));
    builder.piece_length(PIECE_BYTES);
    files.push_back(incoming / (name + ".torrent"));
    builder.write_torrent(files.back());
    builder.write_payload(data);
  }
  return files;
}

struct Client {
  const char* name;
  std::uint32_t seed;
  std::string (*make)(const qm::test::ClientProfileOrder&);
  fs::path (*folder)(const fs::path&);
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::size_t count = 1000;
  std::string work;
  bool keep = false;
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
      --i;
    } else if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: client_import_bench [--count N] [--work DIR] [--keep]\n");
      return 2;
    } else if (std::strcmp(argv[i], "--count") == 0) {
      count = static_cast<std::size_t>(std::stoul(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--work") == 0) {
      work = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: client_import_bench [--count N] [--work DIR] [--keep]\n");
      return 2;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "--count must be at least 1\n");
    return 2;
  }
  if (!qm::test::client_programs_installed()) {
    std::fprintf(stderr, "qbittorrent-nox and transmission-daemon are needed (scripts/install-deps.sh --bench)\n");
    return 1;
  }
  QTemporaryDir scratch(work.empty() ? QDir::tempPath() + QStringLiteral("/client-import-XXXXXX")
                                     : QString::fromStdString(work) + QStringLiteral("/client-import-XXXXXX"));
  if (!scratch.isValid()) {
    std::fprintf(stderr, "no scratch folder: %s\n", qPrintable(scratch.errorString()));
    return 1;
  }
  // --keep leaves the profiles and data behind, to look into.
  scratch.setAutoRemove(!keep);
  const fs::path root = scratch.path().toStdString();
  // Each wait on a client grows with the count: a thousand torrents are
  // checked one after the other.
  const auto bound = std::chrono::seconds(120 + count / 2);
  const std::vector<Client> clients = {
      {"qbittorrent", 1'000'000, &qm::test::make_qbittorrent_profile, &qm::test::qbittorrent_backup_folder},
      {"transmission", 2'000'000, &qm::test::make_transmission_profile, &qm::test::transmission_torrents_folder}};
  int failures = 0;
  for (const Client& client : clients) {
    const fs::path base = root / client.name;
    const fs::path data = base / "data";
    qm::test::ClientProfileOrder order{base / "home", {}, data, {}, {}, bound};
    order.files = write_torrents(client.name, client.seed, count, base / "incoming", data);
    const auto made = Clock::now();
    if (const std::string refusal = client.make(order); !refusal.empty()) {
      std::fprintf(stderr, "%s (see the log in %s)\n", refusal.c_str(), order.home.c_str());
      scratch.setAutoRemove(false);
      ++failures;
      continue;
    }
    std::printf("profile client=%s torrents=%zu made_s=%.1f\n", client.name, count, seconds_since(made));
    // Nothing in the data folder the import is given: all must come from the profile.
    const fs::path empty = base / "empty";
    fs::create_directories(empty);
    const Result resumed = import_once(client.folder(order.home), empty, count);
    print(client.name, "resume", resumed, count);
    const Result searched = import_once(base / "incoming", data, count);
    print(client.name, "torrent_files", searched, count);
    for (const Result* r : {&resumed, &searched}) {
      if (r->seeding < count || r->downloaded != 0) ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
