// The opener over a scripted engine, a real session store and real files:
// the direct add with duplicates, existing data, unsafe metadata and engine
// failures; invalid magnet links; the one retry of a .torrent path that
// appears late; the routing to the add dialog; drops.
#include "session/targets/torrent_opener.h"

#include "core/null_core.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "session/window_settings.h"
#include "support/forwarding_engine.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "support/recording_open_host.h"

#include <QMimeData>
#include <QUrl>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* HEX = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";

// Knows the .torrent files it was told about; adds anything else as the engine would refuse it.
class ScriptedEngine final : public test::ForwardingEngine {
 public:
  ScriptedEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}

  std::map<std::string, TorrentInspection> files;  // by path
  std::vector<std::pair<std::string, AddTorrentFileOptions>> added_files;
  std::vector<std::pair<std::string, AddMagnetOptions>> added_magnets;
  std::vector<std::string> resumed;
  std::vector<std::string> paused;
  std::set<std::string> added;

  std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options) override {
    added_files.emplace_back(path, options);
    const auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error("Failed to load torrent file: " + path + "\ntrace");
    added.insert(it->second.info_hash);
    return it->second.info_hash;
  }
  std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options) override {
    added_magnets.emplace_back(magnet, options);
    added.insert(options.info_hash_hint.value_or(""));
    return options.info_hash_hint.value_or("");
  }
  void resume_torrent(const std::string& h) override { resumed.push_back(h); }
  void pause_torrent(const std::string& h) override { paused.push_back(h); }
  std::set<std::string> handles() const override { return added; }
};

class RecordingDialog final : public AddDialogFlows {
 public:
  void _prompt_add_magnet(const std::string& m) override { opened.push_back("magnet " + m); }
  void _prompt_add_torrent(const std::string& p) override { opened.push_back("file " + p); }
  std::vector<std::string> opened;
};

class TorrentOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensure_core_application(); }

  // A real .torrent file whose payload may already lie in the save folder.
  std::string torrent(const std::string& name, bool with_data) {
    const test::TorrentBuilder builder = test::TorrentBuilder::single_file(name, test::pattern_data(20'000, 3));
    const fs::path file = root.path() / "in" / (name + ".torrent");
    builder.write_torrent(file);
    if (with_data) builder.write_payload(save);
    TorrentInspection metadata;
    metadata.info_hash = builder.build().info_hash;
    metadata.name = name;
    metadata.files.push_back({0, name, 20'000});
    metadata.total_size = 20'000;
    metadata.num_files = 1;
    metadata.trackers = {"udp://t.example:1"};
    engine.files[path_text(file)] = metadata;
    return path_text(file);
  }

  test::TempRoot root;
  fs::path save = root.path() / "Downloads";
  Json config{{"ui", Json{{"language", "en"}, {"show_add_dialog", false}}}, {"save_path", path_text(save)}};
  ListRuntimeState runtime;
  WindowSettings settings{config};
  SaveLocations locations{config, settings};
  ScriptedEngine engine;
  EngineHost engines{&engine, std::nullopt, true, nullptr, EngineHost::Texts{}};
  SessionStore store;
  SessionPersistence session{runtime, store, nullptr, engines, config};
  test::RecordingOpenHost host;
  TorrentOpener opener{config, runtime, engines, &session, locations, host};
};

TEST_F(TorrentOpenerTest, a_torrent_file_is_added_directly_remembered_resumed_and_announced) {
  fs::create_directories(save);
  const std::string with_data = torrent("present.bin", true);
  const std::string without = torrent("absent.bin", false);
  ASSERT_TRUE(opener.open_torrent_path("\"" + with_data + "\""));
  AutoAddOptions silent_paused;
  silent_paused.interactive = false;
  silent_paused.notify = false;
  silent_paused.pause_if_missing = true;
  const AutoAddResult result = opener._auto_add_torrent(without, silent_paused);
  ASSERT_EQ(engine.added_files.size(), 2u);
  // Existing data found: seeded from it; none found: the folder exists, so seed_if_exists still holds.
  EXPECT_EQ(engine.added_files[0].second.save_path, path_text(save));
  EXPECT_TRUE(engine.added_files[0].second.seed_if_exists);
  EXPECT_EQ(engine.added_files[0].second.security_check_enabled, true);
  EXPECT_EQ(result.status, AutoAddStatus::added);
  EXPECT_FALSE(result.path_found);
  EXPECT_TRUE(result.missing_source);
  const std::string first = engine.files[with_data].info_hash;
  const std::string second = engine.files[without].info_hash;
  // Pause-if-missing holds the second one paused and marked.
  EXPECT_EQ(engine.resumed, std::vector<std::string>{first});
  EXPECT_EQ(engine.paused, std::vector<std::string>{second});
  EXPECT_TRUE(runtime.holds.is_paused_user(second));
  EXPECT_EQ(runtime._import_missing_deleted_hashes.count(second), 1u);
  ASSERT_NE(runtime.session_entry(first), nullptr);
  EXPECT_EQ(entry_text(*runtime.session_entry(first), "save_path"), path_text(save));
  EXPECT_EQ(host.notices, std::vector<std::string>{"present.bin"});  // the second asked for no notice
  EXPECT_GE(host.fronts, 1);

  // The same torrent again: asked about once (interactive), silently a duplicate otherwise.
  ASSERT_TRUE(opener.open_torrent_path(with_data));
  EXPECT_EQ(host.merge_questions, 1);
  AutoAddOptions silent;
  silent.interactive = false;
  EXPECT_EQ(opener._auto_add_torrent(with_data, silent).status, AutoAddStatus::duplicate);
  EXPECT_EQ(host.merge_questions, 1);
  EXPECT_EQ(engine.added_files.size(), 2u);
}

TEST_F(TorrentOpenerTest, refused_targets_give_their_message_and_change_nothing) {
  // Unsafe metadata is refused before the engine sees it.
  const std::string unsafe = torrent("unsafe.bin", false);
  engine.files[unsafe].unsafe_paths = {"../../etc/passwd"};
  EXPECT_EQ(opener._auto_add_torrent(unsafe).status, AutoAddStatus::invalid);
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_NE(host.warnings[0].find("unsafe file paths"), std::string::npos) << host.warnings[0];
  // A file the engine cannot read: a critical box with the first line of its message.
  const fs::path broken = root.path() / "broken.torrent";
  std::ofstream(broken) << "not bencoded";
  EXPECT_TRUE(opener.open_torrent_path(path_text(broken)));
  ASSERT_EQ(host.criticals.size(), 1u);
  EXPECT_EQ(host.criticals[0].find('\n'), std::string::npos) << host.criticals[0];
  // Invalid magnet links: the catalog's warning.
  for (const std::string& link : std::vector<std::string>{"magnet:?dn=no+hash", "magnet:xt=urn:btih:" + std::string(HEX)}) {
    EXPECT_TRUE(opener.open_torrent_path(link));
  }
  EXPECT_EQ(host.warnings.size(), 3u);
  EXPECT_EQ(host.warnings.back(), "Invalid magnet link. Expected format: magnet:?xt=urn:btih:<hash>");
  // Neither a magnet link nor a .torrent file: not taken.
  for (const std::string& other : std::vector<std::string>{"", "   ", "plain text", path_text(root.path())}) EXPECT_FALSE(opener.open_torrent_path(other));
  EXPECT_TRUE(engine.added.empty());
  EXPECT_TRUE(runtime._session_entries.empty());
  EXPECT_TRUE(host.added.empty());
}

TEST_F(TorrentOpenerTest, a_magnet_link_is_added_with_its_hash_hint_trackers_and_display_name) {
  const std::string link = "magnet:?xt=urn:btih:" + std::string(HEX) +
                           "&dn=Night+Sky&tr=udp://a.example:1&tr=UDP://A.EXAMPLE:1&tr=http://b.example/ann";
  ASSERT_TRUE(opener.open_torrent_path("  " + link + " "));
  ASSERT_EQ(engine.added_magnets.size(), 1u);
  EXPECT_EQ(engine.added_magnets[0].first, link);
  EXPECT_EQ(engine.added_magnets[0].second.info_hash_hint, HEX);
  EXPECT_EQ(engine.added_magnets[0].second.save_path, path_text(save));
  ASSERT_NE(runtime.session_entry(HEX), nullptr);
  EXPECT_EQ((*runtime.session_entry(HEX))["trackers"], Json::array({"udp://a.example:1", "http://b.example/ann"}));
  EXPECT_EQ(host.notices, std::vector<std::string>{"Night Sky"});
  // Again: the duplicate question, no second add.
  ASSERT_TRUE(opener.open_torrent_path(link));
  EXPECT_EQ(host.merge_questions, 1);
  EXPECT_EQ(engine.added_magnets.size(), 1u);
}

TEST_F(TorrentOpenerTest, a_torrent_path_that_appears_within_the_retry_delay_is_opened_once) {
  const std::string late = torrent("late.bin", false);
  const std::string never = torrent("never.bin", false);
  const fs::path late_copy = root.path() / "later" / "late.torrent";
  const fs::path never_path = root.path() / "later" / "never.torrent";
  engine.files[path_text(late_copy)] = engine.files[late];
  engine.files[path_text(never_path)] = engine.files[never];
  EXPECT_FALSE(opener.open_torrent_path(path_text(late_copy)));
  EXPECT_FALSE(opener.open_torrent_path(path_text(never_path)));
  fs::create_directories(late_copy.parent_path());
  fs::copy_file(late, late_copy);
  ASSERT_TRUE(test::pump_until([&] { return !engine.added_files.empty(); }, 5s));
  // The retry has run for both; the second file, made after it, is not opened.
  test::pump_for(OPEN_TARGET_RETRY_DELAY + 200ms);
  fs::copy_file(never, never_path);
  ASSERT_TRUE(test::pump_queued());
  ASSERT_EQ(engine.added_files.size(), 1u);
  EXPECT_EQ(engine.added_files[0].first, path_text(late_copy));
}

TEST_F(TorrentOpenerTest, targets_go_to_the_add_dialog_while_it_is_on_and_drops_of_files_always_do) {
  RecordingDialog dialog;
  opener.set_add_dialog(&dialog);
  const std::string one = torrent("one.bin", false);
  const std::string two = torrent("two.bin", false);
  const std::string link = "magnet:?xt=urn:btih:" + std::string(HEX);
  // The switch off: direct adds, except a dropped file.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(one)), QUrl("https://example.org/x.torrent"),
                 QUrl::fromLocalFile(QString::fromStdString(path_text(root.path()))),
                 QUrl::fromLocalFile(QString::fromStdString(two))});
  ASSERT_TRUE(TorrentOpener::accepts_drag(files));
  opener.handle_drop(files);
  EXPECT_EQ(dialog.opened, (std::vector<std::string>{"file " + one, "file " + two}));
  QMimeData text;
  text.setText(QString::fromStdString("  " + link + "\n"));
  opener.handle_drop(text);
  EXPECT_EQ(engine.added_magnets.size(), 1u);
  // The switch on: both kinds go to the dialog.
  config["ui"]["show_add_dialog"] = true;
  dialog.opened.clear();
  ASSERT_TRUE(opener.open_torrent_path(one));
  ASSERT_TRUE(opener.open_torrent_path(link));
  EXPECT_EQ(dialog.opened, (std::vector<std::string>{"file " + one, "magnet " + link}));
  // Text that is not a magnet link, as written, is ignored.
  QMimeData other;
  other.setText("MAGNET:?xt=urn:btih:" + QString(HEX));
  opener.handle_drop(other);
  EXPECT_EQ(dialog.opened.size(), 2u);
  EXPECT_TRUE(engine.added_files.empty());
}

}  // namespace
}  // namespace qm
