// "Create torrent" in a real window over an in-process engine: the menu
// entry opens the dialog, Create hashes in the engine with a progress dialog
// while the window keeps refreshing, the new torrent is added for seeding
// through the opener and remembered, a cancel leaves no file, and a bad
// source keeps the dialog open with the warning.
#include "app/window_composition.h"
#include "core/engine/torrent_core.h"
#include "core/record_json.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/file_bytes.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "ui/create/create_progress_dialog.h"
#include "ui/create/create_torrent_dialog.h"
#include "ui/window/left_menu.h"
#include "ui/window/main_window.h"
#include "utils/config_reading.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QApplication>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qm {
namespace {

using test::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QMessageBox* outcome_box(QWidget& window) {
  return window.findChild<QMessageBox*>(QStringLiteral("createOutcome"));
}

class CreateTorrentUiTest : public ::testing::Test {
 protected:
  // Builds a fresh engine and window over a loopback engine config saving under root_/save; a
  // max_total_torrents of zero or less leaves the config's own limit in place. The window receives
  // core_.get(), a pointer it does not own, which is why TearDown destroys the window before the
  // engine.
  void open_window(const std::string& language = "en", int max_total_torrents = 0) {
    Json config = test::loopback_engine_config(root_.path() / "save");
    config["ui"] = Json{{"language", language}, {"theme", "light"}};
    if (max_total_torrents > 0) config["max_total_torrents"] = max_total_torrents;
    TorrentCoreOptions options;
    options.route_probes = false;
    options.allow_peers_sharing_an_address = true;
    core_ = std::make_unique<TorrentCore>(config, options);
    window_ = std::make_unique<MainWindow>(compose_window_services(config, false, WindowEngine{true, std::nullopt, core_.get()}));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Processes the events queued during start-up so that the menu and dialogs are ready before a
    // test starts clicking.
    ASSERT_TRUE(test::pump_queued());
  }

  // Opens the dialog the way a user does, by clicking the left menu's create entry.
  CreateTorrentDialog* open_dialog() {
    window_->findChild<LeftMenu*>()->button("menu_create")->click();
    auto* dialog = window_->findChild<CreateTorrentDialog*>();
    // Returns null both when no dialog exists and when it exists but is hidden, so a single
    // ASSERT_NE in each test covers both failures.
    return dialog != nullptr && dialog->isVisible() ? dialog : nullptr;
  }

  // Destroys the window first because it holds a raw pointer to core_ and must not outlive it.
  void TearDown() override {
    window_.reset();
    core_.reset();
  }

  test::TempRoot root_;
  // Initialised from root_, which relies on root_ being declared first; the Cyrillic folder name
  // puts non-ASCII paths through every step.
  fs::path media_ = root_.path() / "Медиа";
  std::unique_ptr<TorrentCore> core_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(CreateTorrentUiTest, create_from_the_menu_seeds_at_once_and_remembers_the_source) {
  // Creates two files of 300 KiB and 90 KiB, the second in a subfolder, so the created torrent is
  // multi-file with a nested path.
  const test::TorrentBuilder payload = test::TorrentBuilder::multi_file(
      "Шоу", {{{"ep1.bin"}, test::pattern_data(300 * 1024, 1)}, {{"sub", "ep2.bin"}, test::pattern_data(90 * 1024, 2)}});
  payload.write_payload(media_);
  open_window();
  CreateTorrentDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->select_source(path_text(media_ / "Шоу"));
  // The output follows the source while the user has not typed one.
  EXPECT_EQ(u8(dialog->output_edit()->text()), path_text(media_ / "Шоу.torrent"));
  dialog->private_box()->setChecked(true);
  // The seed announces only on loopback: the editor's default trackers are public.
  dialog->trackers_edit()->setPlainText(QStringLiteral("http://127.0.0.1:9/announce"));
  dialog->web_seeds_edit()->setPlainText(QStringLiteral("https://127.0.0.1/seed/"));
  dialog->create_button()->click();

  // Hashing runs inside the engine, and the outcome box only appears once it has finished, so the
  // wait is generous.
  ASSERT_TRUE(test::pump_until([&] { return outcome_box(*window_) != nullptr; }, 60s));
  EXPECT_EQ(u8(outcome_box(*window_)->text()), "Torrent created and added for seeding.");
  const fs::path torrent = media_ / "Шоу.torrent";
  ASSERT_TRUE(fs::exists(torrent));
  const std::optional<TorrentInspection> inspected = core_->inspect_torrent_file(path_text(torrent));
  ASSERT_TRUE(inspected.has_value());
  const std::string hash = inspected->info_hash;
  EXPECT_EQ(inspected->web_seeds, std::vector<std::string>{"https://127.0.0.1/seed/"});
  // A count of exactly one shows that the new torrent was added to the engine once, not skipped
  // and not added twice.
  EXPECT_EQ(core_->handles().count(hash), 1u);
  // Seeding from the source's folder, remembered in the session.
  EXPECT_EQ(core_->get_torrent_save_path(hash), path_text(media_));
  // Returns false while the hash is missing from the snapshot, so the loop keeps waiting until the
  // engine has both added the torrent and finished checking it as a seed.
  ASSERT_TRUE(test::pump_until(
      [&] {
        for (const TorrentStatus& s : core_->get_status_snapshot()) {
          if (s.info_hash == hash) return s.is_seed;
        }
        return false;
      },
      30s));
  // The session entry and the recent-source list show that the dialog's choices were written back
  // into the window's state and config.
  ASSERT_NE(window_->runtime().session_entry(hash), nullptr);
  const Json* recent = find_dotted(window_->config(), "ui.create_recent_sources");
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->at(0), path_text(media_ / "Шоу"));
  EXPECT_EQ(json_text(*find_dotted(window_->config(), "ui"), "create_last_output_path"), path_text(torrent));
}

// Fills the library up to the limit of 150 set in open_window, then expects creation to be refused
// before any hashing happens.
TEST_F(CreateTorrentUiTest, a_full_library_refuses_to_create_a_torrent_to_seed_before_any_hashing) {
  const test::TorrentBuilder payload = test::TorrentBuilder::single_file("full.bin", test::pattern_data(50 * 1024, 4));
  payload.write_payload(media_);
  open_window("en", 150);
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    // Makes 150 distinct 40-character keys by padding the index with zeros, so i = 7 becomes 39
    // zeros followed by "7". Only the window's session map grows; nothing is added to the engine.
    window_->runtime()._session_entries[std::string(40 - n.size(), '0') + n] = Json{{"name", "t"}};
  }
  CreateTorrentDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->select_source(path_text(media_ / "full.bin"));
  dialog->trackers_edit()->setPlainText(QStringLiteral("http://127.0.0.1:9/announce"));
  dialog->create_button()->click();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(test::pump_until([&] {
    box = window_->findChild<QMessageBox*>(QStringLiteral("torrent_limit_box"));
    return box != nullptr;
  }, 10s));
  EXPECT_EQ(u8(box->text()), "Maximum number of torrents reached (150). Remove old torrents before adding new ones.");
  // No progress dialog and an empty engine mean the limit check ran before hashing began.
  EXPECT_EQ(window_->findChild<CreateProgressDialog*>(), nullptr);
  EXPECT_FALSE(fs::exists(media_ / "full.bin.torrent"));
  EXPECT_TRUE(core_->handles().empty());
}

TEST_F(CreateTorrentUiTest, cancel_in_the_progress_dialog_leaves_no_file_while_the_window_refreshes) {
  fs::create_directories(media_ / "big");
  { std::ofstream(media_ / "big" / "zeros.bin", std::ios::binary); }
  // Produces a 16 GiB file with no written data, large enough that hashing is still in progress
  // when the cancel arrives.
  fs::resize_file(media_ / "big" / "zeros.bin", std::uintmax_t{16} << 30);  // sparse
  open_window("ru");
  CreateTorrentDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->select_source(path_text(media_ / "big"));
  dialog->output_edit()->setText(qs(path_text(root_.path() / "out" / "big")));
  dialog->create_button()->click();
  CreateProgressDialog* progress = nullptr;
  ASSERT_TRUE(test::pump_until(
      [&] {
        progress = window_->findChild<CreateProgressDialog*>();
        // A non-empty counts label is the first sign that hashing has reported progress, so the
        // cancel is sure to happen mid-run.
        return progress != nullptr && !progress->counts()->text().isEmpty();
      },
      30s));
  EXPECT_TRUE(progress->isVisible());
  // The window's refresh reaches the engine meanwhile.
  window_->refresh();
  progress->cancel_button()->click();
  // The button changes to the "cancelling" text as soon as it is clicked, before the engine has
  // stopped.
  EXPECT_EQ(u8(progress->cancel_button()->text()), "Отмена...");
  ASSERT_TRUE(test::pump_until([&] { return outcome_box(*window_) != nullptr; }, 60s));
  EXPECT_EQ(u8(outcome_box(*window_)->text()), "Создание торрента отменено. Файл не записан.");
  EXPECT_TRUE(!fs::exists(root_.path() / "out") || fs::is_empty(root_.path() / "out"));
  EXPECT_TRUE(core_->handles().empty());
}

TEST_F(CreateTorrentUiTest, bad_source_keeps_the_dialog_open_with_the_warning) {
  fs::create_directories(media_ / "hollow" / "only_folders");
  open_window();
  CreateTorrentDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  struct Case {
    std::string source;
    const char* warning;
  };
  // Tests two cases: a path that does not exist, and a folder whose only content is an empty
  // subfolder.
  for (const Case& c : {Case{path_text(media_ / "missing"), "Select a valid source file or folder."},
                        Case{path_text(media_ / "hollow"),
                             "No files found in selected source. Choose a file or a non-empty folder."}}) {
    dialog->select_source(c.source);
    dialog->create_button()->click();
    ASSERT_TRUE(test::pump_until([&] { return dialog->findChild<QMessageBox*>("createWarning") != nullptr; }, 5s));
    auto* warning = dialog->findChild<QMessageBox*>("createWarning");
    EXPECT_EQ(u8(warning->text()), c.warning);
    EXPECT_TRUE(dialog->isVisible());
    // Closes the warning and waits until it is gone, so that the next case's findChild cannot pick
    // up the old box.
    warning->accept();
    ASSERT_TRUE(test::pump_until([&] { return dialog->findChild<QMessageBox*>("createWarning") == nullptr; }, 5s));
  }
  EXPECT_FALSE(fs::exists(media_ / "hollow.torrent"));
  EXPECT_EQ(window_->findChild<CreateProgressDialog*>(), nullptr);
}

// Pictures of the dialog for a look by eye: only when QUILLMERE_SHOT_DIR
// names a folder.
TEST_F(CreateTorrentUiTest, screenshots_of_the_dialog_when_asked) {
  const char* folder = std::getenv("QUILLMERE_SHOT_DIR");
  if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "QUILLMERE_SHOT_DIR not set";
  fs::create_directories(media_ / "big");
  { std::ofstream(media_ / "big" / "zeros.bin", std::ios::binary); }
  // A 64 GiB file keeps the progress dialog on screen long enough to grab it past 30 percent.
  fs::resize_file(media_ / "big" / "zeros.bin", std::uintmax_t{64} << 30);
  // Each language gets a fresh window and engine; both are reset at the end of the loop, window
  // first.
  for (const std::string language : {"en", "ru"}) {
    open_window(language);
    // Waits 300 ms before each grab so that pending layout and paint events show up in the
    // picture.
    const auto save = [&](QWidget* widget, const std::string& name) {
      test::pump_for(300ms);
      widget->grab().save(qs(std::string(folder) + "/" + name + "_" + language + ".png"));
    };
    CreateTorrentDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    save(dialog, "dialog_empty");
    dialog->select_source(path_text(media_ / "big"));
    dialog->description_edit()->setText(QStringLiteral("Test share"));
    dialog->web_seeds_edit()->setPlainText(QStringLiteral("https://example.org/files/"));
    dialog->private_box()->setChecked(true);
    dialog->piece_box()->setCurrentIndex(3);
    save(dialog, "dialog_filled");
    dialog->create_button()->click();
    CreateProgressDialog* progress = nullptr;
    ASSERT_TRUE(test::pump_until(
        [&] {
          progress = window_->findChild<CreateProgressDialog*>();
          return progress != nullptr && progress->bar()->value() > 30;
        },
        30s));
    save(progress, "progress");
    test::pump_for(300ms);
    // Window id 0 grabs the whole primary screen, which shows the main window still drawing while
    // creation runs.
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        qs(std::string(folder) + "/screen_during_creation_" + language + ".png"));
    progress->cancel_button()->click();
    ASSERT_TRUE(test::pump_until([&] { return outcome_box(*window_) != nullptr; }, 60s));
    save(outcome_box(*window_), "cancelled");
    window_.reset();
    core_.reset();
  }
}

}  // namespace
}  // namespace qm
