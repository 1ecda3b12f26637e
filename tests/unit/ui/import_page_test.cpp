// The import page in the window, on the window's own engine: the other
// clients' folders found under HOME with their counts, an import of a mixed
// list (data found, data missing, a duplicate, a damaged file, a file that
// is gone) with one result row per file in the interface language, and the
// summary line.
#include "app/window_composition.h"
#include "core/engine/torrent_core.h"
#include "session/import/import_batch.h"
#include "support/gui_application.h"
#include "support/loopback_config.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "ui/import/import_feature.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"

#include <QLabel>
#include <QTableView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

class ImportPageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ImportPageTest, an_import_of_a_mixed_list_shows_one_result_per_file_and_the_summary) {
  (void)test::app();
  test::TempRoot root;
  const std::string language = GetParam();
  const fs::path home = root.path() / "home";
  const fs::path backup = home / ".local/share/qBittorrent/BT_backup";
  const fs::path data = root.path() / "Library";
  fs::create_directories(backup);
  test::ScopedEnv home_env("HOME", path_text(home));
  test::ScopedEnv data_env("XDG_DATA_HOME", std::nullopt);
  test::ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);

  // In the other client's folder: two whose data is in the library, one without data.
  TorrentBuilder film = TorrentBuilder::multi_file(
      "Holiday Film (2019)", {{{"film.mkv"}, test::pattern_data(160 * 1024, 1)}, {{"film.srt"}, "1\n00:00 hello\n"}});
  TorrentBuilder album = TorrentBuilder::single_file("album.flac", test::pattern_data(96 * 1024, 2));
  TorrentBuilder lost = TorrentBuilder::single_file("lost-game.iso", test::pattern_data(64 * 1024, 3));
  film.write_torrent(backup / "1f0e.torrent");
  album.write_torrent(backup / "2a1b.torrent");
  lost.write_torrent(backup / "3c2d.torrent");
  film.write_payload(data);
  album.write_payload(data);
  // Chosen by hand besides: the film again, a damaged file and one that is gone.
  const fs::path chosen = root.path() / "chosen";
  fs::create_directories(chosen);
  film.write_torrent(chosen / "film-copy.torrent");
  std::ofstream(chosen / "damaged.torrent") << "d4:infoi0e";

  Json config = test::loopback_engine_config(root.path() / "Downloads");
  config["ui"]["language"] = language;
  config["ui"]["show_add_dialog"] = false;
  TorrentCoreOptions options;
  options.route_probes = false;
  TorrentCore engine(config, options);
  MainWindow window(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine}));
  window.set_tray_probe([] { return true; });
  window.resize(1400, 820);
  window.show();
  ImportFeature& page = *window.import_feature();
  page.refresh_found();
  window.show_page(ImportFeature::PAGE);
  ASSERT_TRUE(test::pump_queued());

  page.set_sources({path_text(backup), path_text(chosen / "film-copy.torrent"), path_text(chosen / "damaged.torrent"),
                    path_text(chosen / "gone.torrent")});
  page.set_data_folder(path_text(data));
  page.start_import();
  ASSERT_TRUE(test::pump_until([&] { return !page.batch().running(); }, 60s));

  QAbstractItemModel* model = page.table()->model();
  ASSERT_EQ(model->rowCount(), 6);
  const auto result = [&](int row) { return model->index(row, 2).data().toString().toStdString(); };
  const auto file = [&](int row) { return model->index(row, 1).data().toString().toStdString(); };
  EXPECT_EQ(model->index(0, 0).data().toInt(), 1);
  EXPECT_EQ(file(0), "1f0e.torrent");
  EXPECT_EQ(result(0), t_in(language, "settings_import_result_added_seed"));
  EXPECT_EQ(model->index(0, 3).data().toString().toStdString(), path_text(data));
  EXPECT_EQ(result(1), t_in(language, "settings_import_result_added_seed"));
  EXPECT_EQ(result(2), t_in(language, "settings_import_result_added_missing"));
  EXPECT_EQ(file(3), "film-copy.torrent");
  EXPECT_EQ(result(3), t_in(language, "settings_import_result_duplicate"));
  EXPECT_EQ(result(4), t_in(language, "import_result_corrupt"));
  EXPECT_EQ(result(5), t_in(language, "import_result_not_found"));
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString().toStdString(),
            t_in(language, "settings_import_result_file"));

  const std::string status = page.status()->text().toStdString();
  EXPECT_NE(status.find(t_in(language, "settings_import_progress_done", {{"current", "6"}, {"total", "6"}})),
            std::string::npos)
      << status;
  EXPECT_EQ(engine.get_status_snapshot().size(), 3u);
  // The one without data stays paused and marked; the others run.
  EXPECT_EQ(window.runtime()._import_missing_deleted_hashes.count(lost.build().info_hash), 1u);

  // QUILLMERE_SHOTS_DIR: where the picture of the page goes.
  if (const char* shots = std::getenv("QUILLMERE_SHOTS_DIR")) {
    ASSERT_TRUE(test::pump_queued());
    window.grab().save(QString::fromStdString(std::string(shots) + "/import_" + language + ".png"));
  }
  engine.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Languages, ImportPageTest, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace qm
