// The add dialog under the offscreen platform, driven through its widgets,
// with the real engine and a real seeder on loopback: the user's choices
// reach the engine exactly (left-out files never appear on disk); a magnet's
// metadata fills the open dialog and a cancel removes the torrent and its
// entry; the remembered choices survive a restart; unsafe metadata shows the
// blocked dialog and adds nothing; an unusable folder is told and the dialog
// stays open. Data in a folder named a little differently from the torrent's
// root is seeded where it lies: the root takes the folder's name (retried
// when the engine refuses at first) and the data is rechecked.
#include "ui/add/add_torrent_dialog.h"

#include "core/engine/torrent_core.h"
#include "session/add/add_flows.h"
#include "session/add/file_tree_model.h"
#include "session/capacity/torrent_cap.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "session/window_settings.h"
#include "support/gui_application.h"
#include "support/file_bytes.h"
#include "support/forwarding_engine.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/config.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "support/recording_open_host.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

namespace qm {
namespace {

using test::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr std::size_t KiB = 1024;

// cd1/{a,b}, cd2/deep/c and notes.txt under the torrent's folder.
TorrentBuilder album(const std::string& name, std::uint32_t seed) {
  return TorrentBuilder::multi_file(name, {{{"cd1", "a.bin"}, test::pattern_data(40 * KiB, seed)},
                                           {{"cd1", "b.bin"}, test::pattern_data(40 * KiB, seed + 1)},
                                           {{"cd2", "deep", "c.bin"}, test::pattern_data(40 * KiB, seed + 2)},
                                           {{"notes.txt"}, test::pattern_data(1 * KiB, seed + 3)}})
      .piece_length(16 * KiB);
}
const std::vector<std::string> ALBUM_FILES{"cd1/a.bin", "cd1/b.bin", "cd2/deep/c.bin", "notes.txt"};

// The real engine, refusing the first `failing_renames` renames and counting
// renames and rechecks by torrent.
class CountingEngine final : public test::ForwardingEngine {
 public:
  using ForwardingEngine::ForwardingEngine;
  bool rename_torrent_content(const std::string& info_hash, const std::string& new_name) override {
    ++renames[info_hash];
    if (failing_renames > 0) {
      --failing_renames;
      return false;
    }
    return ForwardingEngine::rename_torrent_content(info_hash, new_name);
  }
  bool force_recheck_torrent(const std::string& info_hash) override {
    ++rechecks[info_hash];
    return ForwardingEngine::force_recheck_torrent(info_hash);
  }
  int failing_renames = 0;
  std::map<std::string, int> renames, rechecks;
};

// Makes the real dialog and runs the test's script on it once it is shown.
class ScriptedDialogs final : public AddDialogFactory {
 public:
  std::function<void(AddTorrentDialog&)> script;
  std::vector<std::string> seen;  // what each script noted

  std::unique_ptr<AddDialogView> create(const AddDialogSetup& setup) override {
    auto dialog = std::make_unique<AddTorrentDialog>(setup, "light");
    dialog->set_drives({"/"});
    AddTorrentDialog* shown = dialog.get();
    QTimer::singleShot(0, shown, [this, shown] {
      if (script) script(*shown);
      // A script that left the dialog open ends it: the test never hangs.
      if (shown->isVisible()) shown->reject();
    });
    return dialog;
  }
};

void press_ok(AddTorrentDialog& dialog) { dialog.ok_button()->click(); }

class AddDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)app();
    fs::create_directories(save);
    counting = std::make_unique<CountingEngine>(
        std::make_unique<TorrentCore>(test::loopback_engine_config(save), test::loopback_engine_options()));
    engine = &static_cast<TorrentCore&>(counting->inner());
    engines = std::make_unique<EngineHost>(counting.get(), std::nullopt, true, nullptr, EngineHost::Texts{});
    start_window();
  }
  void TearDown() override {
    flows.reset();
    opener.reset();
    session.reset();
    engine->shutdown();
  }
  // The window's side, as a start builds it from what is stored.
  void start_window() {
    flows.reset();
    opener.reset();
    session.reset();
    store = std::make_unique<SessionStore>();
    session = std::make_unique<SessionPersistence>(runtime, *store, nullptr, *engines, config);
    session->_load_session_entries();
    opener = std::make_unique<TorrentOpener>(config, runtime, *engines, session.get(), locations, host);
    flows = std::make_unique<AddTorrentFlows>(config, runtime, *engines, session.get(), locations, host, *opener,
                                              dialogs);
    opener->set_add_dialog(flows.get());
  }
  std::optional<TorrentStatus> status(const std::string& hash) {
    for (TorrentStatus& s : engine->get_status_snapshot()) {
      if (s.info_hash == hash) return s;
    }
    return std::nullopt;
  }
  // The event loop runs meanwhile: the flows' retries and rechecks are timers.
  bool completes(const std::string& hash) {
    return test::pump_until([&] {
      const auto s = status(hash);
      return s && s->is_seed && !s->checking;
    }, 60s);
  }
  std::string write_torrent(const TorrentBuilder& builder) {
    const fs::path file = root.path() / "in" / (builder.name() + ".torrent");
    builder.write_torrent(file);
    return path_text(file);
  }

  test::TempRoot root;
  fs::path save = root.path() / "Downloads";
  Json config{{"ui", Json{{"language", "en"}, {"show_add_dialog", true}}}, {"save_path", path_text(save)}};
  ListRuntimeState runtime;
  WindowSettings settings{config};
  SaveLocations locations{config, settings};
  std::unique_ptr<CountingEngine> counting;
  TorrentCore* engine = nullptr;
  std::unique_ptr<EngineHost> engines;
  std::unique_ptr<SessionStore> store;
  std::unique_ptr<SessionPersistence> session;
  test::RecordingOpenHost host;
  ScriptedDialogs dialogs;
  std::unique_ptr<TorrentOpener> opener;
  std::unique_ptr<AddTorrentFlows> flows;
  // A tracker and a seeder for the torrents of a test.
  test::LoopbackSwarm swarm{root.path()};
};

TEST_F(AddDialogTest, each_choice_reaches_the_engine_and_left_out_files_never_reach_the_disk) {
  struct Case {
    std::string name;
    std::function<void(AddTorrentDialog&)> choose;
    std::vector<std::string> present;  // relative to the content folder
    std::string folder;                // the content folder below the root, "" = Downloads/<name>
    std::string custom_name;  // "" = the torrent's own name, as the dialog showed it
    bool added = true;
    bool existing_data = false;
    // The existing data lies in a folder of this name, not the torrent's own.
    std::string local_folder = {};
    // ... with the right sizes but other bytes: the search refuses it.
    bool stale_bytes = false;
    int failing_renames = 0;
    bool root_renamed = false;  // the root takes the local folder's name, then the data is rechecked
  };
  const fs::path other = root.path() / "Other place";
  std::vector<Case> cases{
      {"all_files", press_ok, ALBUM_FILES, "", ""},
      {"none",
       [](AddTorrentDialog& d) {
         d.unselect_all_button()->click();
         press_ok(d);
         // Warned, and still open for another choice.
         EXPECT_EQ(d.last_warning().toStdString(), "Select at least one file to download.");
         EXPECT_TRUE(d.isVisible());
         d.cancel_button()->click();
       },
       {}, "", "", false},
      {"folder_unchecked",
       [](AddTorrentDialog& d) {
         FileTreeModel& files = d.files();
         ASSERT_TRUE(files.setData(files.index_of_file(0).parent(), Qt::Unchecked, Qt::CheckStateRole));
         press_ok(d);
       },
       {"cd2/deep/c.bin", "notes.txt"}, "", ""},
      {"one_file_only",
       [](AddTorrentDialog& d) {
         d.unselect_all_button()->click();
         ASSERT_TRUE(d.files().setData(d.files().index_of_file(3), Qt::Checked, Qt::CheckStateRole));
         press_ok(d);
       },
       {"notes.txt"}, "", ""},
      {"renamed",
       [](AddTorrentDialog& d) {
         d.name_input()->setText("My Album: Live");
         press_ok(d);
       },
       ALBUM_FILES, "Downloads/My Album Live", "My Album Live"},
      {"other_folder",
       [other](AddTorrentDialog& d) {
         d.path_input()->setText(QString::fromStdString(path_text(other)));
         press_ok(d);
       },
       ALBUM_FILES, "Other place/other_folder", ""},
      {"existing_data", press_ok, ALBUM_FILES, "", "", true, true},
      {"case_differs", press_ok, ALBUM_FILES, "Downloads/CASE_Differs", "CASE_Differs", true, true, "CASE_Differs",
       false, 0, true},
      {"spacing  differs", press_ok, ALBUM_FILES, "Downloads/Spacing Differs", "Spacing Differs", true, true,
       "Spacing Differs", false, 0, true},
      // The engine would clean the blank run out of the name: the folder stays out of reach, untouched.
      {"odd spacing", press_ok, ALBUM_FILES, "", "", true, false, "Odd  Spacing"},
      // A name the user typed wins: the local folder stays as it is and the torrent downloads.
      {"user_named",
       [](AddTorrentDialog& d) {
         d.name_input()->setText("Own Name");
         press_ok(d);
       },
       ALBUM_FILES, "Downloads/Own Name", "Own Name", true, false, "USER_NAMED"},
      {"rename_retried", press_ok, ALBUM_FILES, "Downloads/RENAME_RETRIED", "RENAME_RETRIED", true, true,
       "RENAME_RETRIED", false, 1, true},
      // The search refuses the folder (its pieces differ); the sizes alone lead there and the bytes are repaired.
      {"stale", press_ok, ALBUM_FILES, "Downloads/STALE", "STALE", true, true, "STALE", true, 0, true},
  };
  std::vector<TorrentBuilder> torrents;
  for (std::size_t i = 0; i < cases.size(); ++i) torrents.push_back(album(cases[i].name, 100 + 10 * static_cast<std::uint32_t>(i)));
  ASSERT_TRUE(swarm.start(torrents));

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    config["save_path"] = path_text(save);
    const TorrentBuilder& torrent = torrents[i];
    const std::string hash = torrent.build().info_hash;
    if (c.existing_data || !c.local_folder.empty()) torrent.write_payload(save);
    if (!c.local_folder.empty()) fs::rename(save / torrent.name(), save / c.local_folder);
    if (c.stale_bytes) {
      for (const auto& file : torrent.files()) {
        fs::path at = save / c.local_folder;
        for (const std::string& part : file.path) at /= part;
        std::string bytes = file.data;
        for (char& b : bytes) b = static_cast<char>(~b);
        test::write_bytes(at, bytes);
      }
    }
    // Existing data must be used: the whole torrent at 1 KiB/s would take longer than the wait.
    if (c.existing_data && !c.stale_bytes) swarm.set_upload_limit(hash, 1);
    counting->failing_renames = c.failing_renames;
    dialogs.script = c.choose;
    opener->route_torrent_file(write_torrent(torrent));
    const fs::path content = c.folder.empty() ? save / c.name : root.path() / c.folder;
    if (!c.added) {
      EXPECT_EQ(engine->handles().count(hash), 0u);
      EXPECT_FALSE(fs::exists(content));
      continue;
    }
    ASSERT_EQ(engine->handles().count(hash), 1u);
    if (c.root_renamed) {
      // Rechecked at once and three times more; no rename after the first success.
      EXPECT_TRUE(test::pump_until([&] { return counting->rechecks[hash] >= 4; }, 10s));
      ASSERT_TRUE(test::pump_queued());
    }
    EXPECT_EQ(counting->rechecks[hash], c.root_renamed ? 4 : 0);
    EXPECT_EQ(counting->renames[hash],
              c.failing_renames + (c.root_renamed ? 1 : 0) + (!c.custom_name.empty() && c.custom_name != c.local_folder ? 1 : 0));
    ASSERT_TRUE(completes(hash));
    if (c.existing_data) {
      // The seeder's count survives the rechecks' pauses, which restart the
      // downloader's; below the smallest piece it is protocol messages only.
      const std::int64_t smallest_piece = 9 * KiB;
      if (c.stale_bytes) {
        EXPECT_TRUE(test::pump_until([&] { return swarm.uploaded(hash) >= smallest_piece; }, 10s));
      } else {
        if (!c.root_renamed) {
          EXPECT_EQ(status(hash)->total_payload_download, 0);
        }
        EXPECT_LT(swarm.uploaded(hash), smallest_piece);
      }
    }
    for (std::size_t f = 0; f < ALBUM_FILES.size(); ++f) {
      const fs::path file = content / ALBUM_FILES[f];
      const bool wanted = std::find(c.present.begin(), c.present.end(), ALBUM_FILES[f]) != c.present.end();
      EXPECT_EQ(fs::exists(file), wanted) << file;
      if (wanted && fs::exists(file)) {
        EXPECT_EQ(fs::file_size(file), torrent.files()[f].data.size()) << file;
        if (c.stale_bytes) {
          EXPECT_EQ(test::read_bytes(file), torrent.files()[f].data) << file;
        }
      }
    }
    if (!c.local_folder.empty() && !c.root_renamed) {
      EXPECT_EQ(test::read_bytes(save / c.local_folder / ALBUM_FILES[0]), torrent.files()[0].data);
    }
    const Json* entry = runtime.session_entry(hash);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry_text(*entry, "custom_name"), c.custom_name.empty() ? c.name : c.custom_name);
    EXPECT_FALSE(runtime.is_held(hash));
    // The chosen folder became the default.
    EXPECT_EQ(config["save_path"].get<std::string>(), path_text(content.parent_path()));
  }
}

TEST_F(AddDialogTest, a_magnet_fills_the_open_dialog_and_cancel_or_ok_decide_its_fate) {
  std::vector<TorrentBuilder> torrents{album("magnet_cancel", 7), album("magnet_ok", 17)};
  ASSERT_TRUE(swarm.start(torrents));
  for (const bool accept : {false, true}) {
    const TorrentBuilder& torrent = torrents[accept ? 1 : 0];
    const std::string hash = torrent.build().info_hash;
    SCOPED_TRACE(torrent.name());
    dialogs.script = [&, accept, hash](AddTorrentDialog& d) {
      // Waiting: nothing to choose yet, the torrent already in the engine but not in the list.
      EXPECT_FALSE(d.ok_button()->isEnabled());
      EXPECT_FALSE(d.tree()->isEnabled());
      EXPECT_TRUE(d.name_input()->isReadOnly());
      EXPECT_EQ(runtime._pending_add_info_hashes.count(hash), 1u);
      EXPECT_EQ(engine->handles().count(hash), 1u);
      // Only now does the torrent learn where its peers are.
      (void)engine->append_trackers(hash, {swarm.tracker().announce_url()});
      engine->force_announce_torrent(hash);
      ASSERT_TRUE(test::pump_until([&] { return d.files().file_count() == 4 && d.ok_button()->isEnabled(); }, 60s));
      EXPECT_TRUE(d.tree()->isEnabled());
      EXPECT_FALSE(d.name_input()->isReadOnly());
      EXPECT_EQ(d.name_input()->text().toStdString(), torrent.name());
      EXPECT_NE(d.info_line()->text().toStdString().find("4 files"), std::string::npos);
      if (!accept) {
        d.cancel_button()->click();
        return;
      }
      ASSERT_TRUE(d.files().setData(d.files().index_of_file(0).parent(), Qt::Unchecked, Qt::CheckStateRole));
      press_ok(d);
    };
    const std::string magnet =
        "magnet:?xt=urn:btih:" + hash + "&dn=" + torrent.name();
    // The seeder's resume data (the same Data folder) would hand the metadata over at once.
    fs::remove(data_path({"resume", hash + ".fastresume"}));
    opener->route_magnet(magnet);
    EXPECT_EQ(runtime._pending_add_info_hashes.count(hash), 0u);
    if (!accept) {
      EXPECT_EQ(engine->handles().count(hash), 0u);
      EXPECT_EQ(runtime.session_entry(hash), nullptr);
      const Json stored = store->load();
      EXPECT_FALSE(stored.contains(hash));
      continue;
    }
    ASSERT_EQ(engine->handles().count(hash), 1u);
    ASSERT_TRUE(completes(hash));
    EXPECT_FALSE(fs::exists(save / torrent.name() / "cd1"));
    EXPECT_TRUE(fs::exists(save / torrent.name() / "notes.txt"));
    EXPECT_NE(runtime.session_entry(hash), nullptr);
  }
}

TEST_F(AddDialogTest, remembered_choices_survive_a_restart) {
  const TorrentBuilder torrent = album("kept", 3);
  const fs::path chosen = root.path() / "Chosen";
  dialogs.script = [&](AddTorrentDialog& d) {
    d.path_input()->setText(QString::fromStdString(path_text(chosen)));
    d.subfolder_switch()->setChecked(true);
    d.start_switch()->setChecked(false);
    d.name_input()->setText("Kept Name");
    press_ok(d);
  };
  opener->route_torrent_file(write_torrent(torrent));
  const std::string hash = torrent.build().info_hash;
  ASSERT_EQ(engine->handles().count(hash), 1u);
  EXPECT_TRUE(runtime.holds.is_paused_user(hash));
  ASSERT_TRUE(session->_flush_session_save());

  // A restart: the configuration and the list come back from the database.
  config = load_config();
  start_window();
  EXPECT_EQ(config["save_path"].get<std::string>(), path_text(chosen));
  EXPECT_EQ(config["ui"]["add_flat_torrent_subfolder"], Json(true));
  const Json* entry = runtime.session_entry(hash);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry_text(*entry, "custom_name"), "Kept Name");
  // The next dialog opens with them.
  dialogs.script = [&](AddTorrentDialog& d) {
    dialogs.seen = {d.path_input()->text().toStdString(), d.subfolder_switch()->isChecked() ? "on" : "off"};
    d.cancel_button()->click();
  };
  opener->route_torrent_file(write_torrent(album("next", 5)));
  EXPECT_EQ(dialogs.seen, (std::vector<std::string>{path_text(chosen), "on"}));
}

TEST_F(AddDialogTest, unsafe_metadata_shows_the_blocked_dialog_and_adds_nothing) {
  const TorrentBuilder base = album("hostile", 9);
  test::BNode info = base.info();
  info.find("files")->items[0].set("path", test::BNode::path({"..", "..", "evil.bin"}));
  const fs::path file = root.path() / "in" / "hostile.torrent";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << base.build_with_info(info).bytes;
  bool checked = false;
  dialogs.script = [&](AddTorrentDialog& d) {
    checked = true;
    EXPECT_TRUE(d.security_block()->isVisible());
    EXPECT_FALSE(d.ok_button()->isVisible());
    EXPECT_EQ(d.cancel_button()->text().toStdString(), "OK");
    EXPECT_TRUE(d.security_blocked());
    press_ok(d);  // ignored while blocked
    EXPECT_TRUE(d.isVisible());
    d.cancel_button()->click();
  };
  opener->route_torrent_file(path_text(file));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(engine->handles().empty());
  EXPECT_FALSE(fs::exists(root.path() / "evil.bin"));
  EXPECT_FALSE(fs::exists(save / "hostile"));
}

class FixedCapacity final : public CapacityProbe {
 public:
  SystemCapacity _detect_system_capacity() const override { return {4, 8}; }
};

class RecordingNotice final : public TorrentLimitNotice {
 public:
  void torrent_limit_reached(const std::string& text, const std::string& raise_hint) override {
    texts.push_back(text + " | " + raise_hint);
  }
  std::vector<std::string> texts;
};

TEST_F(AddDialogTest, past_the_cap_neither_dialog_opens_nor_anything_is_added) {
  config["max_total_torrents"] = 150;
  FixedCapacity capacity;
  RecordingNotice notice;
  TorrentCap cap(config, runtime, *engines, session.get(), capacity, notice);
  opener->set_torrent_cap(&cap);
  for (int i = 0; i < 150; ++i) {
    std::string h = std::to_string(i);
    runtime._session_entries[std::string(40 - h.size(), '0') + h] = Json{{"name", "t"}};
  }
  int opened = 0;
  dialogs.script = [&](AddTorrentDialog& d) {
    ++opened;
    press_ok(d);
  };
  const TorrentBuilder one = album("capped", 21);
  opener->route_torrent_file(write_torrent(one));
  opener->route_magnet("magnet:?xt=urn:btih:" + one.build().info_hash + "&dn=capped");
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(engine->handles().empty());
  EXPECT_EQ(runtime._session_entries.size(), 150u);
  ASSERT_EQ(notice.texts.size(), 2u);
  EXPECT_EQ(notice.texts[0].rfind("Maximum number of torrents reached (150). Remove old torrents before adding new "
                                  "ones. | To keep more torrents",
                                  0),
            0u)
      << notice.texts[0];

  opener->set_torrent_cap(nullptr);
}

TEST_F(AddDialogTest, a_folder_that_cannot_be_made_is_told_and_the_dialog_stays_open) {
  const TorrentBuilder torrent = album("blocked_folder", 11);
  const fs::path a_file = root.path() / "a file";
  std::ofstream(a_file) << "x";
  const fs::path good = root.path() / "Good";
  dialogs.script = [&](AddTorrentDialog& d) {
    for (const fs::path& bad : {a_file / "sub", root.path() / "x" / ".." / "y"}) {
      d.path_input()->setText(QString::fromStdString(path_text(bad)));
      press_ok(d);
      EXPECT_TRUE(d.isVisible()) << bad;
      dialogs.seen.push_back(d.last_warning().toStdString());
    }
    d.path_input()->setText(QString::fromStdString(path_text(good)));
    press_ok(d);
  };
  opener->route_torrent_file(write_torrent(torrent));
  ASSERT_EQ(dialogs.seen.size(), 2u);
  EXPECT_EQ(dialogs.seen[0], "Cannot create or write to the save folder: " + path_text(a_file / "sub"));
  EXPECT_NE(dialogs.seen[1].find("must not contain \"..\""), std::string::npos);
  EXPECT_EQ(engine->handles().count(torrent.build().info_hash), 1u);
  EXPECT_EQ(engine->get_torrent_save_path(torrent.build().info_hash), path_text(good));
}

}  // namespace
}  // namespace qm
