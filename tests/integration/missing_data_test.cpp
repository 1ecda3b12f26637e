// Data that vanishes under the program's own engine process, as a user
// meets it: the files of a seeding torrent deleted, the drive of another
// unplugged (a bind mount taken away), the folder of a third renamed. The
// window's missing-data steps run tick by tick in the window's order on a
// clock the test moves, so the scan interval passes without waiting for it.
// A second engine seeds the same data on 127.0.0.1, so a torrent whose data
// were taken for lost would download again; the engine's counters show
// that none does.
//
// The process takes a private mount namespace before any thread starts, so
// its mounts (and those its engine process sees) never reach the machine;
// without one the unplug case is skipped with the reason.
#include "core/core_proxy.h"
#include "core/engine/torrent_core.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"
#include "session/missing/missing_banner_rules.h"
#include "session/missing/missing_data_steps.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "support/file_bytes.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/program_engine.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr std::size_t KiB = 1024;

// Taken while the process has one thread: unshare refuses a shared file-system context.
const std::string private_mounts_refusal = [] {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mounts cannot be made private: ") + std::strerror(errno);
  }
  return std::string();
}();

std::string text(const fs::path& path) { return path_text(path); }

// The window's tick, reduced to the steps that matter here, in its order:
// snapshot and index, recheck pass, detection, holds with the tracker's
// second pass inside, banner count.
class MissingTick {
 public:
  MissingTick(ListRuntimeState& runtime, EngineSource& engines, SessionPersistence* session)
      : runtime_(runtime),
        engines_(engines),
        probe_(runtime, engines),
        marks_(runtime, session),
        tracker_(runtime, engines),
        holds_(tracker_, runtime),
        pass_(tracker_),
        detection_(runtime, engines, probe_, marks_, tracker_, session),
        banner_(runtime, engines, probe_, marks_, tracker_, detection_, session, RelinkFolders{}) {}

  // One tick `advance` seconds after the last.
  void run(double advance = 1.2) {
    now_ += advance;
    state_.now = now_;
    std::vector<TorrentStatus> fresh = engines_.engine().get_status_snapshot();
    runtime_._status_by_hash.clear();
    state_.snapshot = std::move(fresh);
    runtime_._status_by_hash.index(state_.snapshot);
    pass_.run(state_);
    detection_.run(state_);
    EngineHoldRequests requests(engines_.engine());
    enforce_holds(state_.snapshot, runtime_, requests, &holds_);
    (void)banner_.count(state_.snapshot);
    for (RecheckTracker::Settled& settled : tracker_.take_settled()) results_[settled.info_hash] = settled.result;
  }
  // Ticks until `done` holds (bounded by the wait).
  bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    return test::wait_until(
        [&] {
          run();
          return done();
        },
        timeout, 100ms);
  }
  [[nodiscard]] const TorrentStatus* status(const std::string& h) const { return runtime_._status_by_hash.find(h); }

  double now_ = 1'800'000'000.0;
  ListRuntimeState& runtime_;
  EngineSource& engines_;
  TickState state_;
  MissingFileProbe probe_;
  MissingMarks marks_;
  RecheckTracker tracker_;
  RecheckHolds holds_;
  RecheckPassStep pass_;
  MissingDetectionStep detection_;
  MissingDataBanner banner_;
  std::map<std::string, RecheckResult> results_;
};

class MissingDataTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensure_core_application(); }

  void TearDown() override {
    if (persistence_) persistence_->_close_session_writer();
    if (proxy_) {
      const auto pid = static_cast<pid_t>(proxy_->process_id());
      proxy_->shutdown();
      EXPECT_TRUE(test::wait_until_ended(pid, 15s));
    }
    for (const fs::path& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
  }

  // The program's engine process with an empty session.
  void start_engine() {
    const CoreProxyOptions options = test::program_engine_options(root_.path() / "app");
    config_ = test::loopback_engine_config(root_.path() / "Downloads");
    proxy_ = std::make_unique<CoreProxy>(config_, false, options);
    engines_ = std::make_unique<FixedEngineSource>(*proxy_);
    store_ = std::make_unique<SessionStore>();
    persistence_ = std::make_unique<SessionPersistence>(
        runtime_, *store_, std::make_unique<SessionStoreAsyncWriter>(*store_), *engines_, config_);
    persistence_->_load_session_entries();
    tick_ = std::make_unique<MissingTick>(runtime_, *engines_, persistence_.get());
  }

  // Writes the torrent and its data below `save`, and seeds it from there in the program's engine.
  std::string seed_from(const TorrentBuilder& builder, const fs::path& save) {
    const fs::path file = root_.path() / "in" / (builder.name() + ".torrent");
    builder.write_torrent(file);
    builder.write_payload(save);
    AddTorrentFileOptions add;
    add.save_path = text(save);
    add.seed_if_exists = true;
    const std::string hash = proxy_->add_torrent_file(text(file), add);
    EXPECT_EQ(hash, builder.build().info_hash);
    persistence_->_remember_torrent(hash, text(file), "", text(save));
    return hash;
  }

  bool seeding(const std::string& h) const {
    const TorrentStatus* s = tick_->status(h);
    return s != nullptr && s->is_seed && !s->checking && !s->paused && s->progress >= 1.0;
  }

  bool mount_bind(const fs::path& from, const fs::path& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(to);
    return true;
  }

  test::TempRoot root_;
  Json config_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<FixedEngineSource> engines_;
  ListRuntimeState runtime_;
  std::unique_ptr<SessionStore> store_;
  std::unique_ptr<SessionPersistence> persistence_;
  std::unique_ptr<MissingTick> tick_;
  std::vector<fs::path> mounts_;
};

TEST_F(MissingDataTest, deleted_unplugged_and_renamed_data_is_marked_held_bannered_and_seeds_again_without_downloading) {
  if (!private_mounts_refusal.empty()) GTEST_SKIP() << private_mounts_refusal;
  const auto payload = [](const std::string& name, std::uint32_t seed) {
    return TorrentBuilder::multi_file(name, {{{"part1.bin"}, test::pattern_data(192 * KiB, seed)},
                                             {{"inner", "part2.bin"}, test::pattern_data(96 * KiB, seed + 1)}})
        .piece_length(32 * KiB);
  };
  // A second engine seeds all three: data taken for lost would come from it again.
  std::vector<TorrentBuilder> torrents{payload("Deleted", 11), payload("Unplugged", 21),
                                       payload("Renamed", 31)};
  test::LoopbackSwarm swarm(root_.path());
  ASSERT_TRUE(swarm.start(torrents));
  const TorrentBuilder& deleted = torrents[0];
  const TorrentBuilder& unplugged = torrents[1];
  const TorrentBuilder& renamed = torrents[2];
  const std::vector<std::string> hashes = {deleted.build().info_hash, unplugged.build().info_hash,
                                           renamed.build().info_hash};

  start_engine();
  const fs::path deleted_save = root_.path() / "library" / "deleted";
  const fs::path drive_store = root_.path() / "drive-store";
  const fs::path drive = root_.path() / "drive";
  const fs::path renamed_save = root_.path() / "library" / "renamed";
  fs::create_directories(drive_store);
  fs::create_directories(drive);
  ASSERT_TRUE(mount_bind(drive_store, drive)) << "bind mount failed: " << std::strerror(errno);
  const std::string h_deleted = seed_from(deleted, deleted_save);
  const std::string h_unplugged = seed_from(unplugged, drive);
  const std::string h_renamed = seed_from(renamed, renamed_save);
  ASSERT_TRUE(tick_->until([&] { return seeding(h_deleted) && seeding(h_unplugged) && seeding(h_renamed); }))
      << "the three torrents did not seed from their data";
  ASSERT_TRUE(swarm.tracker().wait_for_seeders(h_deleted, 2, 20000));
  EXPECT_TRUE(tick_->banner_.counted().empty());

  // The data goes: deleted, unplugged (the engine may hold files open: the
  // mount goes at once all the same), renamed. The next round of probes,
  // spread over the following ticks, finds each.
  fs::remove_all(deleted_save / "Deleted");
  ASSERT_EQ(::umount2(drive.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  mounts_.clear();
  fs::rename(renamed_save, root_.path() / "library" / "renamed (old disk)");
  tick_->run(MISSING_SCAN_DEFAULT_SEC + 1.0);
  ASSERT_TRUE(tick_->until([&] { return runtime_._missing_deleted_hashes.size() == 3; }, 30s));
  for (const std::string& h : hashes) {
    EXPECT_TRUE(runtime_._missing_deleted_hashes.count(h) != 0) << h;
    EXPECT_TRUE(runtime_.holds.is_paused_user(h)) << h;
    EXPECT_TRUE(entry_flag(runtime_._session_entries.at(h), "missing_deleted")) << "kept for the next start: " << h;
  }
  EXPECT_EQ(tick_->banner_.counted().size(), 3U);
  ASSERT_TRUE(tick_->until([&] {
    return std::all_of(hashes.begin(), hashes.end(), [&](const std::string& h) {
      const TorrentStatus* s = tick_->status(h);
      return s != nullptr && s->paused;
    });
  })) << "the engine did not hold the marked torrents paused";
  // Held on every tick: a start from elsewhere is undone.
  proxy_->resume_torrent(h_deleted);
  ASSERT_TRUE(tick_->until([&] { return tick_->status(h_deleted)->paused; }));
  EXPECT_EQ(tick_->banner_.counted().size(), 3U);

  // Put back and plugged in again: the next probe finds the data, rechecks it and lets it run.
  deleted.write_payload(deleted_save);
  ASSERT_TRUE(mount_bind(drive_store, drive));
  tick_->run(MISSING_SCAN_DEFAULT_SEC + 1.0);
  ASSERT_TRUE(tick_->until([&] { return tick_->banner_.counted() == std::vector<std::string>{h_renamed}; }, 30s));
  EXPECT_TRUE(tick_->tracker_.tracked(h_deleted) || tick_->results_.count(h_deleted) != 0);
  EXPECT_TRUE(tick_->tracker_.tracked(h_unplugged) || tick_->results_.count(h_unplugged) != 0);

  // The renamed folder is found by the data search (piece hashes confirm it) and rechecked there.
  const BannerOutcome found = tick_->banner_.find_data(tick_->now_);
  EXPECT_EQ(found.found, 1);
  EXPECT_EQ(found.not_found, 0);
  EXPECT_TRUE(found.errors.empty()) << found.errors.front();

  ASSERT_TRUE(tick_->until([&] { return tick_->results_.size() == 3; }))
      << "the rechecks did not all end; tracked: " << tick_->tracker_.tracked_count();
  for (const std::string& h : hashes) EXPECT_EQ(tick_->results_[h], RecheckResult::complete) << h;
  ASSERT_TRUE(tick_->until([&] { return seeding(h_deleted) && seeding(h_unplugged) && seeding(h_renamed); }))
      << "not all seed again";
  EXPECT_TRUE(tick_->banner_.counted().empty());
  for (const std::string& h : hashes) {
    EXPECT_EQ(tick_->status(h)->total_payload_download, 0) << "downloaded again: " << h;
    EXPECT_FALSE(entry_flag(runtime_._session_entries.at(h), "missing_deleted")) << h;
    EXPECT_FALSE(runtime_.holds.is_held(h)) << h;
  }
  EXPECT_EQ(proxy_->get_torrent_save_path(h_renamed), text(root_.path() / "library" / "renamed (old disk)"));
  EXPECT_EQ(entry_text(runtime_._session_entries.at(h_renamed), "save_path"),
            text(root_.path() / "library" / "renamed (old disk)"));
  EXPECT_EQ(test::read_bytes(root_.path() / "library" / "renamed (old disk)" / "Renamed" / "part1.bin"),
            renamed.files().front().data)
      << "the found data is untouched";
}

TEST_F(MissingDataTest, a_recheck_of_several_torrents_ends_with_what_each_check_found) {
  start_engine();
  const auto payload = [](const std::string& name, std::uint32_t seed) {
    return TorrentBuilder::multi_file(name, {{{"a.bin"}, test::pattern_data(128 * KiB, seed)},
                                             {{"b.bin"}, test::pattern_data(128 * KiB, seed + 1)}})
        .piece_length(32 * KiB);
  };
  const fs::path save = root_.path() / "library";
  std::map<std::string, std::string> by_name;
  for (const char* name : {"Whole", "Half", "Gone", "Whole2", "Whole3"}) {
    by_name[name] = seed_from(payload(name, static_cast<std::uint32_t>(by_name.size() * 7 + 3)), save);
  }
  ASSERT_TRUE(tick_->until([&] {
    return std::all_of(by_name.begin(), by_name.end(), [&](const auto& e) { return seeding(e.second); });
  }));
  fs::remove(save / "Half" / "b.bin");
  fs::remove_all(save / "Gone");

  // Five at once: the caller forced each recheck and hands it over.
  for (const auto& [name, h] : by_name) {
    tick_->tracker_.track(h, tick_->now_, proxy_->force_recheck_torrent(h));
  }
  ASSERT_TRUE(tick_->until([&] { return tick_->results_.size() == by_name.size(); }))
      << "tracked still: " << tick_->tracker_.tracked_count();
  EXPECT_EQ(tick_->results_[by_name["Whole"]], RecheckResult::complete);
  EXPECT_EQ(tick_->results_[by_name["Whole2"]], RecheckResult::complete);
  EXPECT_EQ(tick_->results_[by_name["Whole3"]], RecheckResult::complete);
  EXPECT_EQ(tick_->results_[by_name["Half"]], RecheckResult::partial);
  EXPECT_EQ(tick_->results_[by_name["Gone"]], RecheckResult::missing);
  EXPECT_EQ(tick_->tracker_.tracked_count(), 0U);
  EXPECT_TRUE(runtime_._recheck_tracked.empty());
  EXPECT_TRUE(runtime_._startup_recheck_hold.empty());
}

}  // namespace
}  // namespace qm
