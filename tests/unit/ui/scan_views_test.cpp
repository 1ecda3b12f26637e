// What the user sees of the file check and the trusted-sites list, in both
// languages: rows the check blocked or warned of say so in the list, and the
// add dialog shows a source's verdict from the list served on 127.0.0.1.
// Pictures go to QUILLMERE_SHOT_DIR when it is set.
#include "app/window_composition.h"
#include "core/null_core.h"
#include "session/add/add_rules.h"
#include "session/trust/trusted_sources.h"
#include "support/forwarding_engine.h"
#include "support/gui_application.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"
#include "ui/add/add_torrent_dialog.h"
#include "ui/list/active_table_view.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qm {
namespace {

// Two fixed 40-character hashes identify the two fake torrents.
const std::string A(40, 'a');
const std::string B(40, 'b');

// Engine stub that reports two complete, seeding torrents of 52,428,800 bytes (50 × 1,048,576). A
// is paused and B is not. Every call not overridden here goes through the forwarding base to
// NullCore.
struct TwoTorrents final : test::ForwardingEngine {
  TwoTorrents() : ForwardingEngine(std::make_unique<NullCore>()) {
    for (const auto& [h, name] : {std::pair{A, "Setup Installer"}, std::pair{B, "Game Patch"}}) {
      TorrentStatus s;
      s.info_hash = h;
      s.name = name;
      s.total_size = 52'428'800;
      s.progress = 1.0;
      s.is_seed = true;
      s.paused = h == A;
      s.state = "seeding";
      statuses.push_back(s);
    }
  }
  std::vector<TorrentStatus> get_status_snapshot() override { return statuses; }
  std::set<std::string> handles() const override { return {A, B}; }
  std::vector<TorrentStatus> statuses;
};

// Saves a PNG named name_language into the directory given by the environment variable, and does
// nothing when the variable is unset.
void save_picture(QWidget& widget, const std::string& name, const std::string& language) {
  const char* dir = std::getenv("QUILLMERE_SHOT_DIR");
  if (dir == nullptr) return;
  widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name + "_" + language + ".png"));
}

// Joins the text of every visible QLabel under the widget, one per line, so a test can search all
// shown text at once.
std::string all_label_text(QWidget& widget) {
  std::string out;
  for (QLabel* label : widget.findChildren<QLabel*>()) {
    if (label->isVisible()) out += label->text().toStdString() + "\n";
  }
  return out;
}

class ScanViewsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScanViewsTest, BlockedAndWarnedRowsSayWhy) {
  TwoTorrents engine;
  const Json config{{"ui", {{"language", GetParam()}, {"theme", "light"}}}};
  auto window = std::make_unique<MainWindow>(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine}));
  window->resize(1600, 420);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // Marks A as blocked and B as warned directly in the runtime's scan sets before the refresh, so
  // the next tick draws both rows with their marks.
  window->runtime()._scan_blocked.insert(A);
  window->runtime()._scan_warned.insert(B);
  window->refresh();
  ASSERT_TRUE(test::pump_queued());
  TorrentTableModel* model = window->list_panel()->model();
  const auto state_of = [&](const std::string& h) {
    return model->index(model->row_of(h), COL_STATE).data().toString().toStdString();
  };
  EXPECT_EQ(state_of(A), t_in(GetParam(), "status_vt_blocked"));
  EXPECT_EQ(state_of(B), t_in(GetParam(), "status_vt_warning"));
  // The state column is the last one: the picture shows the table scrolled to it.
  QScrollBar* across = window->list_panel()->table()->horizontalScrollBar();
  // Scrolls fully right so the picture includes the last column, which is the state column.
  across->setValue(across->maximum());
  save_picture(*window, "scan_rows", GetParam());
  window->_hard_exit_application();
}

TEST_P(ScanViewsTest, AddDialogShowsTheListsVerdictOfTheSource) {
  // Answers every request with a list holding one flagged host, which carries a status and a
  // reason, and one plain host.
  test::LoopbackHttpServer server([](const test::HttpRequest&) {
    return test::HttpReply{200, R"({"sources":[{"host":"example.net","status":"phishing",)"
                               R"("reason":"Reported for fake releases"},"good.example.org"]})"};
  });
  TrustedSources list({server.url("/trusted_sources.json"), "1", std::chrono::milliseconds(3000)});
  // Each URL is evaluated and its verdict shown in a fresh dialog. The dialog's visible labels
  // must contain the title that source_notice_text builds for that verdict and language; name only
  // names the picture.
  for (const auto& [url, name] : {std::pair{"https://example.net/t/1", "source_dangerous"},
                                  std::pair{"https://good.example.org/get/7", "source_verified"}}) {
    const SourceTrust trust = list.evaluate(url);
    AddDialogSetup setup;
    setup.metadata.name = "Game Patch";
    setup.metadata.files = {{0, "Game Patch/patch.exe", 52'428'800}};
    setup.save_path = "/tmp";
    setup.title = t_in(GetParam(), "add_dialog_title");
    setup.language = GetParam();
    AddTorrentDialog dialog(setup, "light");
    dialog._set_files(setup.metadata.files);
    dialog.set_source_notice(trust);
    dialog.resize(1000, 720);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_TRUE(test::pump_queued());
    const SourceNoticeText expected = source_notice_text(trust, GetParam());
    const std::string shown = all_label_text(dialog);
    EXPECT_NE(shown.find(expected.title), std::string::npos) << shown;
    save_picture(dialog, name, GetParam());
  }
  // A sub-domain of a listed host does not match that host, so it evaluates as "unverified".
  EXPECT_EQ(list.evaluate("https://files.example.net/x").status, "unverified");  // no sub-domains allowed
}

INSTANTIATE_TEST_SUITE_P(Languages, ScanViewsTest, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace qm
