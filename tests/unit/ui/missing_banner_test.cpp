// The missing-data banner in the real window under the offscreen platform:
// a complete torrent whose file is gone is counted by the banner in the
// interface language, held paused, and its buttons start it again with a
// recheck or drop it from the list.
#include "ui/missing/missing_data_feature.h"
#include "ui/window/main_window.h"

#include "app/window_composition.h"
#include "core/null_core.h"
#include "support/gui_application.h"
#include "support/forwarding_engine.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace qm {
namespace {

using test::app;

namespace fs = std::filesystem;

// One complete torrent whose single file lies (or not) in `save`.
class OneTorrentEngine final : public test::ForwardingEngine {
 public:
  explicit OneTorrentEngine(std::string save) : ForwardingEngine(std::make_unique<NullCore>()), save_(std::move(save)) {
    status.info_hash = std::string(40, 'c');
    status.name = "Concert";
    status.progress = 1.0;
    status.is_seed = true;
    status.total_wanted_done = 10;
  }
  std::vector<TorrentStatus> get_status_snapshot() override {
    return removed ? std::vector<TorrentStatus>{} : std::vector<TorrentStatus>{status};
  }
  std::set<std::string> handles() const override {
    return removed ? std::set<std::string>{} : std::set<std::string>{status.info_hash};
  }
  std::vector<FileRecord> get_files(const std::string&) override { return {{0, "Concert/video.mkv", 10, 1}}; }
  std::optional<std::string> get_torrent_save_path(const std::string&) override { return save_; }
  void pause_torrent(const std::string&) override { status.paused = true; }
  void resume_torrent(const std::string&) override {
    ++resumes;
    status.paused = false;
  }
  // The check finds no data: the file is gone.
  bool force_recheck_torrent(const std::string&) override {
    ++rechecks;
    status.progress = 0.0;
    status.is_seed = false;
    status.total_wanted_done = 0;
    return true;
  }
  void remove_torrent(const std::string& h, bool delete_files) override {
    removed = h == status.info_hash && !delete_files;
  }

  TorrentStatus status;
  bool removed = false;
  int resumes = 0;
  int rechecks = 0;

 private:
  std::string save_;
};

TEST(MissingBannerTest, a_torrent_whose_file_is_gone_is_counted_held_and_started_again_or_dropped) {
  (void)app();
  for (const std::string language : {"en", "ru"}) {
    for (const bool start : {true, false}) {
      test::TempRoot root;
      const fs::path save = root.path() / "save";
      fs::create_directories(save);
      OneTorrentEngine engine(path_text(save));
      const Json config{{"ui", Json{{"language", language}, {"theme", "light"}}}, {"app_version", "1.4.2"}};
      MainWindow window(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine}));
      window.refresh_timer()->stop();
      window.refresh();
      auto* banner = window.findChild<MissingBannerWidget*>();
      ASSERT_NE(banner, nullptr);
      ASSERT_TRUE(test::pump_until([&] {
        window.refresh();
        return !banner->isHidden();
      })) << language;
      EXPECT_EQ(banner->text().toStdString(), t_in(language, "import_missing_banner_text", {{"count", "1"}}));
      EXPECT_EQ(banner->start_button()->text().toStdString(), t_in(language, "import_missing_banner_resume_button"));
      EXPECT_EQ(banner->find_button()->text().toStdString(), t_in(language, "missing_banner_find_button"));
      EXPECT_TRUE(engine.status.paused) << "held by the mark";

      if (start) {
        banner->start_button()->click();
        EXPECT_EQ(engine.rechecks, 1) << "data that went missing is checked before it runs";
        EXPECT_FALSE(engine.status.paused);
        // The window's tick right after the click follows the recheck to its end and says what it found.
        EXPECT_EQ(window.notice_text().toStdString(), t_in(language, "recheck_result_missing", {{"name", "Concert"}}));
      } else {
        banner->remove_button()->click();
        EXPECT_TRUE(engine.removed);
        EXPECT_EQ(window.runtime().session_entry(engine.status.info_hash), nullptr);
      }
      window.refresh();
      EXPECT_TRUE(banner->isHidden()) << language << (start ? " start" : " remove");
      window._hard_exit_application();
    }
  }
}

}  // namespace
}  // namespace qm
