// The import from other clients against profiles the real clients made:
// qbittorrent-nox and transmission-daemon (support/client_profiles.h) are
// given small torrents whose data is complete, partial or complete and
// paused; in qBittorrent the user renames one. The program's own engine
// process then imports both profiles from the clients' XDG folders.
//
// The profiles are made once for the whole run (SetUpTestSuite); every test
// only reads them.
#include "core/core_proxy.h"
#include "session/capacity/torrent_cap.h"
#include "session/engine_host.h"
#include "session/import/client_folders.h"
#include "session/import/import_batch.h"
#include "session/import/opener_import_target.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/torrent_opener.h"
#include "session/window_settings.h"
#include "support/client_profiles.h"
#include "support/loopback_config.h"
#include "support/program_engine.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"


#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr std::size_t KiB = 1024;
// The name the user gives one of qBittorrent's torrents in its Web UI.
const char* const QBITTORRENT_RENAMED = "Holiday folder (mine) \xc3\xbc";

std::string text(const fs::path& path) { return path_text(path); }

// How a client left a torrent.
enum class Left { complete, partial, paused };

struct Expected {
  std::string client;  // "qbittorrent" or "transmission"
  std::string name;
  std::string info_hash;
  fs::path save;
  Left left = Left::complete;
  std::string shown_name;  // the name the user gave it in the other client, if any
};

// Four torrents per client, each with data of its own: one file, a folder,
// a folder whose second file is gone, and one the client pauses.
std::vector<std::pair<TorrentBuilder, Left>> payloads(const std::string& client, std::uint32_t seed) {
  std::vector<std::pair<TorrentBuilder, Left>> list;
  list.emplace_back(TorrentBuilder::single_file(client + "-single.bin", test::pattern_data(96 * KiB, seed)),
                    Left::complete);
  list.emplace_back(TorrentBuilder::multi_file(client + "-folder",
                                               {{{"a.bin"}, test::pattern_data(64 * KiB, seed + 1)},
                                                {{"sub", "b.bin"}, test::pattern_data(80 * KiB, seed + 2)}}),
                    Left::complete);
  list.emplace_back(TorrentBuilder::multi_file(client + "-partial",
                                               {{{"first.bin"}, test::pattern_data(96 * KiB, seed + 3)},
                                                {{"second.bin"}, test::pattern_data(96 * KiB, seed + 4)}}),
                    Left::partial);
  list.emplace_back(TorrentBuilder::single_file(client + "-paused.bin", test::pattern_data(64 * KiB, seed + 5)),
                    Left::paused);
  for (auto& entry : list) entry.first.piece_length(32 * KiB);
  return list;
}

// Writes the torrents and their data (the partial one without its second file).
std::vector<Expected> write_payloads(const std::string& client, std::uint32_t seed, const fs::path& torrents,
                                     const fs::path& save, std::vector<fs::path>& files) {
  std::vector<Expected> expected;
  for (auto& [builder, left] : payloads(client, seed)) {
    const fs::path file = torrents / (builder.name() + ".torrent");
    builder.write_torrent(file);
    builder.write_payload(save);
    if (left == Left::partial) fs::remove(save / builder.name() / "second.bin");
    files.push_back(file);
    expected.push_back({client, builder.name(), builder.build().info_hash, save, left, {}});
  }
  return expected;
}

class FixedCapacity final : public CapacityProbe {
 public:
  SystemCapacity _detect_system_capacity() const override { return {4, 8}; }
};

class QuietNotice final : public TorrentLimitNotice {
 public:
  void torrent_limit_reached(const std::string&, const std::string&) override { ++count; }
  int count = 0;
};

class SilentHost final : public OpenTargetHost {
 public:
  void bring_to_front() override {}
  bool ask_merge() override { return false; }
  void inform(const std::string&, const std::vector<std::pair<std::string, std::string>>&) override {}
  void warn(const std::string& text) override { boxes.push_back(text); }
  void trackers_changed(const std::string&) override {}
  void warn_error(const std::string& text) override { boxes.push_back(text); }
  void critical_error(const std::string& text) override { boxes.push_back(text); }
  void notify_added(const std::string&) override {}
  void torrent_added(const std::string&) override {}
  std::vector<std::string> boxes;
};

class ClientImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::ensure_core_application();
    if (!test::client_programs_installed()) {
      refusal_ = "qbittorrent-nox and transmission-daemon are needed (scripts/install-deps.sh)";
      return;
    }
    profiles_ = std::make_unique<QTemporaryDir>();
    const fs::path root = profiles_->path().toStdString();
    home_ = root / "home";
    const fs::path incoming = root / "incoming";
    fs::create_directories(incoming / "qbittorrent");
    fs::create_directories(incoming / "transmission");
    test::ClientProfileOrder qbt{home_, {}, root / "data-qbt", {}, {}, 60s};
    test::ClientProfileOrder tr{home_, {}, root / "data-tr", {}, {}, 60s};
    expected_ = write_payloads("qbittorrent", 100, incoming / "qbittorrent", qbt.save, qbt.files);
    const std::vector<Expected> tr_expected = write_payloads("transmission", 200, incoming / "transmission",
                                                             tr.save, tr.files);
    expected_.insert(expected_.end(), tr_expected.begin(), tr_expected.end());
    for (Expected& e : expected_) {
      test::ClientProfileOrder& order = e.client == "qbittorrent" ? qbt : tr;
      if (e.left == Left::paused) order.paused.push_back(e.info_hash);
      if (e.client == "qbittorrent" && e.left == Left::complete && e.name == "qbittorrent-folder") {
        e.shown_name = QBITTORRENT_RENAMED;
        qbt.renamed.emplace_back(e.info_hash, e.shown_name);
      }
    }
    refusal_ = test::make_qbittorrent_profile(qbt);
    if (refusal_.empty()) refusal_ = test::make_transmission_profile(tr);
  }
  static void TearDownTestSuite() { profiles_.reset(); }

  void SetUp() override {
    if (!refusal_.empty()) GTEST_FAIL() << refusal_;
    const CoreProxyOptions options = test::program_engine_options(root_.path() / "app");
    config_ = test::loopback_engine_config(root_.path() / "Downloads");
    config_["ui"] = Json{{"language", "en"}, {"show_add_dialog", false}, {"performance_profile", "weak"}};
    proxy_ = std::make_unique<CoreProxy>(config_, false, options);
    engines_ = std::make_unique<EngineHost>(proxy_.get(), std::nullopt, true, nullptr, EngineHost::Texts{});
    store_ = std::make_unique<SessionStore>();
    session_ = std::make_unique<SessionPersistence>(runtime_, *store_,
                                                    std::make_unique<SessionStoreAsyncWriter>(*store_), *engines_,
                                                    config_);
    session_->_load_session_entries();
    cap_ = std::make_unique<TorrentCap>(config_, runtime_, *engines_, session_.get(), capacity_, notice_);
    opener_ = std::make_unique<TorrentOpener>(config_, runtime_, *engines_, session_.get(), locations_, host_);
    opener_->set_torrent_cap(cap_.get());
    target_ = std::make_unique<OpenerImportTarget>(*opener_, *engines_, runtime_, session_.get(), nullptr);
    batch_ = std::make_unique<ImportBatch>(*target_);
  }

  void TearDown() override {
    batch_.reset();
    if (session_) session_->_close_session_writer();
    if (proxy_) {
      const auto pid = static_cast<pid_t>(proxy_->process_id());
      proxy_->shutdown();
      EXPECT_TRUE(test::wait_until_ended(pid, 15s));
    }
  }

  [[nodiscard]] std::vector<std::string> client_folders() const {
    return _candidate_client_import_dirs(XdgClientFolders(text(home_)));
  }

  std::map<std::string, TorrentStatus> snapshot() const {
    std::map<std::string, TorrentStatus> by_hash;
    for (TorrentStatus& s : proxy_->get_status_snapshot()) by_hash[s.info_hash] = s;
    return by_hash;
  }

  static inline std::unique_ptr<QTemporaryDir> profiles_;
  static inline fs::path home_;
  static inline std::vector<Expected> expected_;
  static inline std::string refusal_;

  test::TempRoot root_;
  Json config_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<EngineHost> engines_;
  ListRuntimeState runtime_;
  WindowSettings settings_{config_};
  SaveLocations locations_{config_, settings_};
  std::unique_ptr<SessionStore> store_;
  std::unique_ptr<SessionPersistence> session_;
  FixedCapacity capacity_;
  QuietNotice notice_;
  SilentHost host_;
  std::unique_ptr<TorrentCap> cap_;
  std::unique_ptr<TorrentOpener> opener_;
  std::unique_ptr<OpenerImportTarget> target_;
  std::unique_ptr<ImportBatch> batch_;
};

TEST_F(ClientImportTest, the_real_clients_torrents_come_back_where_they_were_seeding_continuing_or_paused) {
  const std::vector<std::string> folders = client_folders();
  ASSERT_EQ(folders.size(), 2u) << "the qBittorrent and transmission-daemon folders";
  // The data folder given is empty: everything must come from the clients' own folders.
  const fs::path empty_data = root_.path() / "empty-data";
  fs::create_directories(empty_data);
  ASSERT_TRUE(batch_->start(folders, text(empty_data)));
  batch_->run_to_end();

  const ImportSummary& summary = batch_->summary();
  ASSERT_EQ(batch_->rows().size(), expected_.size());
  EXPECT_EQ(summary.added, expected_.size());
  EXPECT_EQ(summary.seeded, expected_.size());
  EXPECT_EQ(summary.from_resume, expected_.size());
  EXPECT_EQ(summary.pieces_carried, expected_.size()) << "every torrent starts from the client's pieces";
  EXPECT_EQ(summary.errors + summary.missing + summary.duplicates, 0u);
  std::map<std::string, const ImportRow*> rows;
  for (const ImportRow& row : batch_->rows()) rows[row.info_hash] = &row;
  for (const Expected& e : expected_) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(rows.count(e.info_hash), 1u);
    const ImportRow& row = *rows[e.info_hash];
    EXPECT_EQ(row.outcome, ImportOutcome::seeding);
    EXPECT_EQ(row.resumed_from, e.client);
    EXPECT_EQ(fs::path(row.save_path), e.save);
    EXPECT_EQ(row.paused, e.left == Left::paused);
    EXPECT_EQ(proxy_->get_torrent_save_path(e.info_hash).value_or(""), text(e.save));
  }

  // Complete ones seed, the partial ones go on downloading what is missing,
  // the paused ones stay paused; nothing is downloaded again.
  const auto settled = [&] {
    const auto now = snapshot();
    for (const Expected& e : expected_) {
      const auto it = now.find(e.info_hash);
      if (it == now.end() || it->second.checking) return false;
      const TorrentStatus& s = it->second;
      switch (e.left) {
        case Left::complete:
          if (!s.is_seed || s.paused || s.progress < 1.0) return false;
          break;
        case Left::partial:
          if (s.is_seed || s.paused || s.progress <= 0.0 || s.progress >= 1.0) return false;
          break;
        case Left::paused:
          if (!s.paused || s.progress < 1.0) return false;
          break;
      }
    }
    return true;
  };
  ASSERT_TRUE(test::wait_until(settled, 60s, 200ms));
  // The name the user gave a torrent in the other client is its name in the
  // list, as after a rename here; the data keeps the names the client left.
  const auto now = snapshot();
  for (const Expected& e : expected_) {
    SCOPED_TRACE(e.name);
    const Json& entry = runtime_._session_entries[e.info_hash];
    EXPECT_EQ(entry.value("custom_name", ""), e.shown_name);
    EXPECT_EQ(session_->_resolve_display_name(now.at(e.info_hash).name, e.info_hash),
              e.shown_name.empty() ? e.name : e.shown_name);
    EXPECT_TRUE(fs::exists(e.save / e.name));
  }
  for (const auto& [hash, s] : now) {
    EXPECT_EQ(s.total_payload_download, 0) << s.name;
    if (s.progress < 1.0) {
      EXPECT_NEAR(s.progress, 0.5, 0.01) << s.name << ": the first of two equal files";
    }
  }
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_EQ(notice_.count, 0);
}

TEST_F(ClientImportTest, every_bad_input_gets_its_own_result_and_the_rest_of_the_batch_goes_on) {
  const std::vector<std::string> folders = client_folders();
  ASSERT_EQ(folders.size(), 2u);
  const std::string& qbittorrent = folders[0];
  const std::string& transmission = folders[1];
  ASSERT_NE(qbittorrent.find("BT_backup"), std::string::npos);

  // The qBittorrent profile first: these four are in the list already.
  ASSERT_TRUE(batch_->start({qbittorrent}, ""));
  batch_->run_to_end();
  ASSERT_EQ(batch_->summary().added, 4u);

  const fs::path bad = root_.path() / "bad";
  fs::create_directories(bad);
  std::ofstream(bad / "garbage.torrent") << "this is not bencode";
  std::ofstream(bad / "no-info.torrent") << "d8:announce3:urle";
  // A file whose reading fails: chmod 000 stops anyone but root, /proc/self/mem stops root too.
  const fs::path unreadable = bad / "unreadable.torrent";
  if (::geteuid() == 0) {
    fs::create_symlink("/proc/self/mem", unreadable);
  } else {
    std::ofstream(unreadable) << "d4:infod4:name1:xee";
    fs::permissions(unreadable, fs::perms::none);
  }
  // Room for two more torrents only: the cap comes in the middle of the transmission folder.
  config_["max_total_torrents"] = 150;
  for (int i = 0; static_cast<int>(runtime_._session_entries.size()) < 148; ++i) {
    runtime_._session_entries[std::string(39, 'f') + static_cast<char>('a' + i % 6) + std::to_string(i)] =
        Json{{"name", "t"}};
  }

  const std::vector<std::string> sources = {
      text(root_.path() / "no-such-folder"),        // not found
      text(bad / "unreadable.torrent"),             // unreadable
      text(bad / "garbage.torrent"),                // corrupt
      qbittorrent,                                  // four duplicates
      transmission,                                 // two added, two over the cap
      text(bad / "no-info.torrent"),                // corrupt, after the cap
      text(root_.path() / "gone.torrent"),          // not found, after the cap
  };
  ASSERT_TRUE(batch_->start(sources, ""));
  batch_->run_to_end();
  std::vector<ImportOutcome> outcomes;
  for (const ImportRow& row : batch_->rows()) outcomes.push_back(row.outcome);
  ASSERT_EQ(outcomes.size(), 13u);
  EXPECT_EQ(outcomes[0], ImportOutcome::not_found);
  EXPECT_EQ(outcomes[1], ImportOutcome::unreadable);
  EXPECT_EQ(outcomes[2], ImportOutcome::corrupt);
  for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(outcomes[i], ImportOutcome::duplicate) << i;
  EXPECT_EQ(std::count(outcomes.begin() + 7, outcomes.begin() + 11, ImportOutcome::seeding), 2);
  EXPECT_EQ(std::count(outcomes.begin() + 7, outcomes.begin() + 11, ImportOutcome::limit), 2);
  EXPECT_EQ(outcomes[11], ImportOutcome::corrupt);
  EXPECT_EQ(outcomes[12], ImportOutcome::not_found);

  const ImportSummary& summary = batch_->summary();
  EXPECT_EQ(summary.processed, 13u);
  EXPECT_EQ(summary.added, 2u);
  EXPECT_EQ(summary.duplicates, 4u);
  EXPECT_EQ(summary.errors, 5u);
  EXPECT_TRUE(summary.limit_reached);
  EXPECT_FALSE(summary.canceled);
  // Nothing over the cap reached the engine, and no box was shown during the run.
  EXPECT_EQ(proxy_->get_status_snapshot().size(), 6u);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_EQ(notice_.count, 0);
}

}  // namespace
}  // namespace qm
