// Save locations against the real engine process: a finished download moves
// into the completed-downloads folder (made for it when missing) and is
// recorded there only once the engine has moved it; a move the engine cannot
// make leaves the files and the recorded path where they were and says why.
// A torrent added again, from its file or from a magnet link, stays one
// torrent and gains the new trackers.
#include "core/core_proxy.h"
#include "core/engine/torrent_core.h"
#include "session/engine_source.h"
#include "session/existing_data/duplicate_torrents.h"
#include "session/locations/completed_mover.h"
#include "session/locations/save_locations.h"
#include "session/locations/saved_paths.h"
#include "session/persistence/session_persistence.h"
#include "session/window_settings.h"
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

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr std::size_t KiB = 1024;

std::string text(const fs::path& path) { return path_text(path); }

// Answers the merge question as told and counts what it was asked.
struct ScriptedPrompt final : DuplicatePrompt {
  void bring_to_front() override { ++raised; }
  bool ask_merge() override {
    ++asked;
    return answer;
  }
  void inform(const std::string& key, const std::vector<std::pair<std::string, std::string>>& args) override {
    told.push_back(key + (args.empty() ? "" : "=" + args.front().second));
  }
  void warn(const std::string& message) override { told.push_back("warning: " + message); }
  void trackers_changed(const std::string&) override { ++tracker_views_dropped; }
  bool answer = true;
  int raised = 0;
  int asked = 0;
  int tracker_views_dropped = 0;
  std::vector<std::string> told;
};

class CompletedMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_core_application();
    builder_ = TorrentBuilder::multi_file("Concert", {{{"video.mkv"}, test::pattern_data(600 * KiB, 31)},
                                                      {{"extras", "notes.txt"}, test::pattern_data(40 * KiB, 32)}})
                   .piece_length(32 * KiB);
    ASSERT_TRUE(swarm_.start(builder_));
    torrent_file_ = swarm_.torrent_file(builder_);

    const CoreProxyOptions options = test::program_engine_options(root_.path() / "app");
    save_ = root_.path() / "Downloads";
    fs::create_directories(save_);
    config_ = test::loopback_engine_config(save_);
    proxy_ = std::make_unique<CoreProxy>(config_, false, options);
    engines_ = std::make_unique<FixedEngineSource>(*proxy_);
    store_ = std::make_unique<SessionStore>();
    persistence_ = std::make_unique<SessionPersistence>(
        runtime_, *store_, std::make_unique<SessionStoreAsyncWriter>(*store_), *engines_, config_);
    persistence_->_load_session_entries();
  }

  void TearDown() override {
    if (persistence_) persistence_->_close_session_writer();
    if (proxy_) {
      const auto pid = static_cast<pid_t>(proxy_->process_id());
      proxy_->shutdown();
      EXPECT_TRUE(test::wait_until_ended(pid, 15s));
    }
  }

  std::string hash() const { return builder_.build().info_hash; }
  bool is_seed(EngineInterface& engine) const {
    for (const TorrentStatus& s : engine.get_status_snapshot()) {
      if (s.info_hash == hash() && s.is_seed && !s.checking) return true;
    }
    return false;
  }
  // The payload's bytes are in `folder`, every file whole.
  bool payload_in(const fs::path& folder) const {
    for (const auto& file : builder_.files()) {
      fs::path at = folder / builder_.name();
      for (const std::string& part : file.path) at /= part;
      if (!fs::exists(at) || test::read_bytes(at) != file.data) return false;
    }
    return true;
  }
  void download() {
    AddTorrentFileOptions add;
    add.save_path = text(save_);
    ASSERT_EQ(proxy_->add_torrent_file(text(torrent_file_), add), hash());
    persistence_->_remember_torrent(hash(), text(torrent_file_), "", text(save_));
    ASSERT_TRUE(test::wait_until([&] { return is_seed(*proxy_); }, 60s)) << "the download did not complete";
  }
  // Settles until the move is decided (bounded by the wait).
  std::optional<CompletedMove> settled(CompletedMover& mover) {
    std::optional<CompletedMove> out;
    test::wait_until(
        [&] {
          for (CompletedMove& move : mover.settle(proxy_->get_status_snapshot())) out = std::move(move);
          return out.has_value();
        },
        30s);
    return out;
  }

  test::TempRoot root_;
  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "x");
  test::LoopbackSwarm swarm_{root_.path()};
  fs::path torrent_file_;
  fs::path save_;
  Json config_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<FixedEngineSource> engines_;
  ListRuntimeState runtime_;
  std::unique_ptr<SessionStore> store_;
  std::unique_ptr<SessionPersistence> persistence_;
};

TEST_F(CompletedMoveTest, a_failed_move_keeps_the_data_and_path_and_a_later_move_lands_in_a_new_folder) {
  download();
  WindowSettings settings(config_);
  SaveLocations locations(config_, settings);
  SavedPaths paths(runtime_, persistence_.get(), nullptr);
  CompletedMover mover(*engines_, locations, paths, config_);

  // A folder that cannot exist: its parent is a file.
  std::ofstream(root_.path() / "blocker") << "a file where a folder should be";
  config_["ui"]["move_completed_to_enabled"] = true;
  config_["ui"]["move_completed_to_path"] = text(root_.path() / "blocker" / "Done");
  ASSERT_TRUE(mover.move_completed_torrent_if_needed(hash(), "Concert"));
  const std::optional<CompletedMove> failed = settled(mover);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->result, CompletedMove::Result::failed);
  EXPECT_NE(failed->message.find(text(save_)), std::string::npos) << failed->message;
  EXPECT_NE(failed->message.find("Concert"), std::string::npos) << failed->message;
  EXPECT_EQ(proxy_->get_torrent_save_path(hash()), text(save_));
  EXPECT_EQ(runtime_._session_entries.at(hash())["save_path"], text(save_));
  EXPECT_TRUE(payload_in(save_)) << "the data stays whole where it was";

  // The window's resume after a storage error checks the data again; then a
  // folder that does not exist yet takes the move.
  proxy_->resume_torrent(hash());
  ASSERT_TRUE(test::wait_until([&] { return is_seed(*proxy_); }, 30s));
  const fs::path done = root_.path() / "Готово" / "Новые загрузки";
  config_["ui"]["move_completed_to_path"] = text(done);
  ASSERT_TRUE(mover.move_completed_torrent_if_needed(hash(), "Concert"));
  EXPECT_EQ(runtime_._session_entries.at(hash())["save_path"], text(save_)) << "recorded only once moved";
  const std::optional<CompletedMove> moved = settled(mover);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->result, CompletedMove::Result::moved);
  EXPECT_EQ(proxy_->get_torrent_save_path(hash()), text(done));
  EXPECT_EQ(runtime_._session_entries.at(hash())["save_path"], text(done));
  EXPECT_TRUE(payload_in(done));
  EXPECT_FALSE(fs::exists(save_ / "Concert" / "video.mkv"));

  // Completed again in the same folder: recorded, not moved.
  EXPECT_FALSE(mover.move_completed_torrent_if_needed(hash(), "Concert"));
  EXPECT_EQ(mover.pending(), 0U);
}

TEST_F(CompletedMoveTest, adding_a_listed_torrent_again_merges_trackers_into_the_one_row) {
  download();
  ScriptedPrompt prompt;
  double clock = 100.0;
  DuplicateTorrents duplicates(runtime_, *engines_, *persistence_, prompt, [&] { return clock; });

  // From its file, which names one more tracker.
  std::optional<TorrentInspection> metadata = proxy_->inspect_torrent_file(text(torrent_file_));
  ASSERT_TRUE(metadata);
  metadata->trackers.push_back("udp://127.0.0.1:1/announce");
  metadata->trackers.push_back(" UDP://127.0.0.1:1/ANNOUNCE ");
  EXPECT_TRUE(duplicates.handle_duplicate_torrent(duplicate_candidate_of(*metadata)));
  EXPECT_EQ(prompt.asked, 1);
  EXPECT_EQ(prompt.told, (std::vector<std::string>{"duplicate_trackers_added=2"}));
  // The same torrent arriving again at once: no second question.
  clock += 0.5;
  EXPECT_TRUE(duplicates.handle_duplicate_torrent(duplicate_candidate_of(*metadata)));
  EXPECT_EQ(prompt.asked, 1);

  // From a magnet link with a tracker of its own, after the quiet time.
  clock += 2.0;
  const std::string magnet = "magnet:?xt=urn:btih:" + hash() + "&dn=Concert&tr=http%3A%2F%2F127.0.0.1%3A2%2Fannounce";
  EXPECT_TRUE(duplicates.handle_duplicate_torrent(duplicate_candidate_of_magnet(magnet)));
  EXPECT_EQ(prompt.asked, 2);
  EXPECT_EQ(prompt.told.back(), "duplicate_trackers_added=1");

  int rows = 0;
  for (const TorrentStatus& s : proxy_->get_status_snapshot()) rows += s.info_hash == hash() ? 1 : 0;
  EXPECT_EQ(rows, 1);
  std::vector<std::string> urls;
  for (const TrackerRecord& tracker : proxy_->get_trackers(hash())) urls.push_back(tracker.url);
  EXPECT_NE(std::find(urls.begin(), urls.end(), swarm_.tracker().announce_url()), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), "udp://127.0.0.1:1/announce"), urls.end());
  EXPECT_NE(std::find(urls.begin(), urls.end(), "http://127.0.0.1:2/announce"), urls.end());
  const Json stored = runtime_._session_entries.at(hash())["trackers"];
  EXPECT_EQ(stored.size(), 3U) << stored.dump();
  EXPECT_TRUE(duplicates.last_resume_flush());

  // A declined question adds nothing, and a torrent not in the list is not a duplicate.
  clock += 2.0;
  prompt.answer = false;
  EXPECT_TRUE(duplicates.handle_duplicate_torrent(duplicate_candidate_of_magnet(magnet + "&tr=udp://x:3")));
  EXPECT_EQ(proxy_->get_trackers(hash()).size(), 3U);
  EXPECT_FALSE(duplicates.handle_duplicate_torrent({std::string(40, 'a'), {"udp://y:4"}}));
}

}  // namespace
}  // namespace qm
