// The run of an import in the window, on a real engine process on loopback
// and the real session store: the torrents already in the list are paused
// for the run and come back as they were (also when the window is closed
// in the middle), files go in a batch at a time, a check that never ends
// is let go after 120 s of a driven clock, and the user's queues block the
// start until they are cleared (and come back after the run when asked).
#include "app/window_composition.h"
#include "core/core_proxy.h"
#include "session/import/import_batch.h"
#include "session/import/opener_import_target.h"
#include "session/list_runtime_state.h"
#include "session/targets/torrent_opener.h"
#include "session/torrent_actions.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/program_engine.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "ui/import/import_feature.h"
#include "ui/window/left_menu.h"
#include "ui/window/main_window.h"
#include "ui/window/tray_controller.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

// Each instance runs against a separate engine process driven through CoreProxy, in the language
// given as the test parameter.
class ImportRunTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    (void)test::app();
    fs::create_directories(home_);
    config_ = test::loopback_engine_config(root_.path() / "Downloads");
    config_["ui"]["language"] = language();
    config_["ui"]["show_add_dialog"] = false;
    // proxy_ starts and owns the engine process; the window only receives proxy_.get(), so
    // TearDown resets the window before shutting the proxy down.
    proxy_ = std::make_unique<CoreProxy>(config_, false, test::program_engine_options(root_.path() / "app"));
    window_ = std::make_unique<MainWindow>(
        compose_window_services(config_, false, WindowEngine{true, std::nullopt, proxy_.get()}));
    window_->set_tray_probe([] { return true; });
    window_->resize(1400, 860);
    window_->show();
    window_->show_page(ImportFeature::PAGE);
    ASSERT_TRUE(test::pump_queued());
  }

  void TearDown() override {
    window_.reset();
    // Reads the pid before shutdown so the test can then check that the engine process really
    // exits within 15 s.
    const auto pid = static_cast<pid_t>(proxy_->process_id());
    proxy_->shutdown();
    EXPECT_TRUE(test::wait_until_ended(pid, 15s));
  }

  [[nodiscard]] std::string language() const { return GetParam(); }
  ImportFeature& page() { return *window_->import_feature(); }
  ListRuntimeState& runtime() { return window_->runtime(); }

  // A torrent already in the list, seeding from its data.
  std::string add_earlier(const std::string& name, std::uint32_t seed) {
    const TorrentBuilder torrent = TorrentBuilder::single_file(name, test::pattern_data(96 * 1024, seed));
    const fs::path folder = root_.path() / "earlier";
    torrent.write_payload(folder);
    AutoAddOptions options;
    options.save_path = path_text(folder);
    options.interactive = false;
    options.notify = false;
    options.show_errors = false;
    options.show_limit_warning = false;
    const AutoAddResult added =
        window_->opener()._auto_add_torrent(path_text(torrent.write_torrent(root_.path() / (name + ".torrent"))), options);
    EXPECT_EQ(added.status, AutoAddStatus::added);
    return added.info_hash;
  }

  // `count` .torrent files in a folder of their own, their data in the data folder.
  std::vector<std::string> files_to_import(int count, std::size_t size = 6 * 1024 * 1024) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
      // A seed of 50 + i gives each file different data, and so a different hash. With the default
      // size, 6 MiB split into 16 KiB pieces gives 384 pieces each, which makes the recheck take
      // measurable time.
      const TorrentBuilder torrent =
          TorrentBuilder::single_file("imported-" + std::to_string(i) + ".bin",
                                      test::pattern_data(size, 50 + static_cast<std::uint32_t>(i)))
              .piece_length(16 * 1024);
      torrent.write_payload(data_);
      files.push_back(path_text(torrent.write_torrent(root_.path() / "other" / (std::to_string(i) + ".torrent"))));
    }
    return files;
  }

  // The sources, data folder and batch size must all be set before start_import reads them.
  void start(const std::vector<std::string>& files, int batch_size) {
    page().set_sources(files);
    page().set_data_folder(path_text(data_));
    page().set_batch_size(batch_size);
    page().start_import();
  }

  // Returns nullopt when the hash is not in the engine's snapshot yet; the two helpers below then
  // keep waiting.
  [[nodiscard]] std::optional<TorrentStatus> status(const std::string& h) const {
    for (TorrentStatus& s : proxy_->get_status_snapshot()) {
      if (s.info_hash == h) return s;
    }
    return std::nullopt;
  }
  bool engine_runs(const std::string& h) {
    return test::pump_until([&] {
      const auto s = status(h);
      return s && !s->paused;
    }, 20s);
  }
  bool engine_paused(const std::string& h) {
    return test::pump_until([&] {
      const auto s = status(h);
      return s && s->paused;
    }, 20s);
  }
  [[nodiscard]] bool enabled(const std::string& menu_key) const {
    return window_->menu_button(menu_key)->isEnabled();
  }

  void shot(const std::string& name) {
    if (const char* shots = std::getenv("QUILLMERE_SHOTS_DIR")) {
      ASSERT_TRUE(test::pump_queued());
      window_->grab().save(QString::fromStdString(std::string(shots) + "/" + name + "_" + language() + ".png"));
    }
  }

  test::TempRoot root_;
  fs::path home_ = root_.path() / "home";
  test::ScopedEnv home_env_{"HOME", path_text(home_)};
  test::ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
  test::ScopedEnv config_env_{"XDG_CONFIG_HOME", std::nullopt};
  fs::path data_ = root_.path() / "Library";
  Json config_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<MainWindow> window_;
};

TEST_P(ImportRunTest, earlier_torrents_come_back_as_they_were_and_a_batch_of_one_waits_for_each_check) {
  const std::string running = add_earlier("running.bin", 1);
  const std::string paused = add_earlier("paused.bin", 2);
  TorrentActions(runtime(), window_->engine_host(), window_->session_persistence()).pause({paused});
  ASSERT_TRUE(engine_runs(running));
  ASSERT_TRUE(engine_paused(paused));

  // When a file goes in, no earlier import may still be checking.
  std::vector<std::string> checking_at_add;
  int waits = 0;
  // Each time row `index` is added, records any earlier row the engine still reports as checking.
  // With a batch of one, the list must stay empty.
  QObject::connect(&page().batch(), &ImportBatch::row_added, &page(), [&](int index) {
    for (int earlier = 0; earlier < index; ++earlier) {
      const std::string& h = page().batch().rows()[static_cast<std::size_t>(earlier)].info_hash;
      if (const auto s = status(h); s && s->checking) checking_at_add.push_back(h);
    }
  });
  QObject::connect(&page().batch(), &ImportBatch::status_changed, &page(), [&] {
    if (page().batch().status().key == "settings_import_progress_waiting_batch") ++waits;
  });
  start(files_to_import(3), 1);
  ASSERT_TRUE(page().batch().running());
  // Held still for the run: the earlier ones paused, the disturbing entries locked.
  EXPECT_TRUE(runtime().holds.is_paused_user(running));
  EXPECT_TRUE(engine_paused(running));
  // All of these entries could disturb the held torrents, so they must stay disabled for the whole
  // run.
  for (const char* key : {"menu_add", "menu_create", "menu_pause", "menu_resume", "menu_stop", "menu_remove", "menu_settings"}) {
    EXPECT_FALSE(enabled(key)) << key;
  }
  EXPECT_FALSE(window_->tray()->action("tray_resume_all")->isEnabled());
  // Waiting for a second row takes the screenshot while the run is still going.
  ASSERT_TRUE(test::pump_until([&] { return page().batch().rows().size() == 2; }, 60s));
  shot("import_running");

  ASSERT_TRUE(test::pump_until([&] { return !page().batch().running(); }, 60s));
  EXPECT_TRUE(checking_at_add.empty());
  EXPECT_GE(waits, 2);
  EXPECT_EQ(page().status()->text().toStdString(),
            t_in(language(), "settings_import_progress_done", {{"current", "3"}, {"total", "3"}}));
  // Back as they were: the running one runs, the one the user paused stays paused.
  EXPECT_FALSE(runtime().holds.is_held(running));
  EXPECT_TRUE(engine_runs(running));
  // The user's own pause must still be in place afterwards, not cleared by the restore.
  EXPECT_TRUE(runtime().holds.is_paused_user(paused));
  EXPECT_TRUE(engine_paused(paused));
  // The imported ones keep seeding from their data, nothing downloaded.
  for (const ImportRow& row : page().batch().rows()) {
    EXPECT_EQ(row.outcome, ImportOutcome::seeding);
    EXPECT_FALSE(runtime().holds.is_held(row.info_hash));
    EXPECT_TRUE(test::pump_until([&] {
      const auto s = status(row.info_hash);
      return s && s->is_seed && !s->paused && !s->checking;
    }, 30s)) << row.file;
  }
  EXPECT_TRUE(enabled("menu_add"));
  EXPECT_TRUE(enabled("menu_settings"));
  EXPECT_TRUE(window_->tray()->action("tray_resume_all")->isEnabled());
  shot("import_done");
}

TEST_P(ImportRunTest, closing_the_window_in_the_middle_cancels_the_run_and_brings_the_earlier_torrents_back) {
  const std::string running = add_earlier("running.bin", 3);
  ASSERT_TRUE(engine_runs(running));
  // Files of 512 KiB keep each check short, while a batch of one still waits for a poll between
  // files.
  start(files_to_import(3, 512 * 1024), 1);
  // A batch of one waits at least one poll (900 ms) before the second file.
  ASSERT_TRUE(test::pump_until([&] { return page().batch().rows().size() == 1; }, 30s));
  ASSERT_TRUE(page().batch().running());
  // The checks come right after close with no pumping, so closing has to cancel the run and
  // restore the torrents synchronously.
  window_->close();
  EXPECT_FALSE(page().batch().running());
  EXPECT_TRUE(page().batch().summary().canceled);
  EXPECT_EQ(page().status()->text().toStdString(),
            t_in(language(), "settings_import_progress_canceled", {{"current", "1"}, {"total", "3"}}));
  EXPECT_FALSE(runtime().holds.is_held(running));
  EXPECT_TRUE(engine_runs(running));
  EXPECT_FALSE(window_->import_running());
}

TEST_P(ImportRunTest, user_queues_block_the_start_and_clear_and_restore_brings_them_back_after_the_run) {
  const std::string queued = add_earlier("queued.bin", 4);
  // A single entry in the user's download queue is enough to block the import from starting.
  runtime().holds.add_to_download_queue(queued);
  const std::vector<std::string> files = files_to_import(1, 256 * 1024);
  // start is refused, so the batch never runs; the page shows the blocked status and banner
  // instead.
  start(files, 3);
  EXPECT_FALSE(page().batch().running());
  EXPECT_EQ(page().status()->text().toStdString(), t_in(language(), "settings_import_queue_blocked_short"));
  EXPECT_TRUE(page().queue_banner()->isVisible());
  EXPECT_FALSE(page().start_button()->isEnabled());
  const std::string blocked =
      t_in(language(), "settings_import_queue_blocked", {{"download", "1"}, {"seed", "0"}, {"total", "1"}});
  EXPECT_NE(page().queue_banner()->findChild<QLabel*>()->text().toStdString().find(blocked), std::string::npos);
  shot("import_queues_blocked");

  // Finds the button by its translated text, so the lookup works in both languages.
  QPushButton* clear_restore = nullptr;
  for (QPushButton* button : page().queue_banner()->findChildren<QPushButton*>()) {
    if (button->text().toStdString() == t_in(language(), "settings_import_queue_clear_restore_button")) clear_restore = button;
  }
  ASSERT_NE(clear_restore, nullptr);
  clear_restore->click();
  EXPECT_TRUE(runtime().holds.download_queue().empty());
  EXPECT_EQ(page().queue_banner()->findChild<QLabel*>()->text().toStdString(),
            t_in(language(), "settings_import_queue_restore_pending"));
  EXPECT_TRUE(page().start_button()->isEnabled());

  start(files, 3);
  ASSERT_TRUE(page().batch().running());
  ASSERT_TRUE(test::pump_until([&] { return !page().batch().running(); }, 60s));
  // After the run, the queue holds exactly the entry that was cleared before it.
  EXPECT_EQ(runtime().holds.download_queue(), std::vector<std::string>{queued});
  const std::string summary = page().summary_line()->text().toStdString();
  EXPECT_NE(summary.find(t_in(language(), "settings_import_queue_restored", {{"count", "1"}})), std::string::npos)
      << summary;
  EXPECT_FALSE(page().queue_banner()->isVisible() &&
               page().queue_banner()->findChild<QLabel*>()->text().toStdString() ==
                   t_in(language(), "settings_import_queue_restore_pending"));
}

INSTANTIATE_TEST_SUITE_P(Languages, ImportRunTest, ::testing::Values("en", "ru"));

// A check that never ends: the engine is asked and always says "checking".
class StuckChecks final : public ImportTarget {
 public:
  explicit StuckChecks(ImportTarget& real) : real_(real) {}
  Added add_imported(const std::string& path, const std::string& save_path, const std::string& have_pieces) override {
    return real_.add_imported(path, save_path, have_pieces);
  }
  void keep_paused(const std::string& info_hash) override { real_.keep_paused(info_hash); }
  void keep_name(const std::string& info_hash, const std::string& name) override { real_.keep_name(info_hash, name); }
  void set_import_running(bool running) override { real_.set_import_running(running); }
  ImportSnapshot hold_existing() override { return real_.hold_existing(); }
  void restore_existing(const ImportSnapshot& snapshot) override { real_.restore_existing(snapshot); }
  std::vector<std::string> still_checking(const std::vector<std::string>& hashes) override {
    ++asked;
    return hashes;
  }
  int asked = 0;

 private:
  ImportTarget& real_;
};

using ImportWaitTest = ImportRunTest;

TEST_P(ImportWaitTest, a_check_without_progress_is_let_go_after_120_s_of_the_clock_and_the_run_goes_on) {
  // Builds a separate import target and batch on the window's parts, outside the page, so the
  // batch's clock can be driven.
  OpenerImportTarget real(window_->opener(), window_->engine_host(), runtime(), window_->session_persistence(), nullptr);
  StuckChecks target(real);
  ImportBatch batch(target);
  double now = 5000.0;
  // The batch reads the time in seconds only through this lambda, so the test advances it by hand
  // instead of sleeping.
  batch.set_clock([&now] { return now; });
  std::vector<ImportStatus> statuses;
  QObject::connect(&batch, &ImportBatch::status_changed, &batch, [&] { statuses.push_back(batch.status()); });
  ASSERT_TRUE(batch.start(files_to_import(2, 128 * 1024), path_text(data_), 1));

  // Two questions show that the wait for the first file's check has started.
  ASSERT_TRUE(test::pump_until([&] { return target.asked >= 2; }, 10s));
  // 119 s is below the 120 s limit: one more poll must happen without the second file going in.
  now += 119.0;
  const int asked = target.asked;
  ASSERT_TRUE(test::pump_until([&] { return target.asked > asked; }, 10s));
  EXPECT_EQ(batch.rows().size(), 1u) << "still waiting before 120 s";
  // The total is now 120.5 s, past the limit, so the first check is let go and the second file is
  // added.
  now += 1.5;
  ASSERT_TRUE(test::pump_until([&] { return batch.rows().size() == 2; }, 10s));
  const auto warned = std::find_if(statuses.begin(), statuses.end(), [](const ImportStatus& s) {
    return s.look == ImportStatus::Look::warn && s.key == "settings_import_progress_waiting_batch";
  });
  EXPECT_NE(warned, statuses.end());
  ASSERT_TRUE(batch.running());  // the second one is waited for in turn
  // Another 121 s lets the second stuck check go as well, which ends the run.
  now += 121.0;
  ASSERT_TRUE(test::pump_until([&] { return !batch.running(); }, 10s));
  EXPECT_FALSE(batch.summary().canceled);
  // Checks that were let go still count as seeded, not as failed or cancelled.
  EXPECT_EQ(batch.summary().seeded, 2u);
}

INSTANTIATE_TEST_SUITE_P(English, ImportWaitTest, ::testing::Values("en"));

}  // namespace
}  // namespace qm
