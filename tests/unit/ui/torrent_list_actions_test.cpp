// The torrent list's actions in a real window (offscreen): the row menu for
// one and several torrents, the keyboard shortcuts, the power-off command
// through the runner and exit through the orderly shutdown. With
// QUILLMERE_SHOT_DIR set, the menus are also saved there as pictures.
#include "ui/actions/torrent_list_actions.h"

#include "ui/actions/action_dialogs.h"

#include "app/window_composition.h"
#include "core/null_core.h"
#include "session/list_runtime_state.h"
#include "session/shutdown_sequence.h"
#include "support/forwarding_engine.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "ui/list/active_table_view.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace qm {
namespace {

using namespace std::chrono_literals;

QApplication& app() {
  static int argc = 1;
  static char name[] = "torrent_list_actions_test";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

class GuiApplicationEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { (void)app(); }
};
[[maybe_unused]] ::testing::Environment* const gui_environment =
    ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

const std::string A(40, 'a');
const std::string B(40, 'b');
const std::string C(40, 'c');

// Reports a fixed list and records what it is asked.
struct ScriptedEngine final : test::ForwardingEngine {
  ScriptedEngine() : ForwardingEngine(std::make_unique<NullCore>()) {
    add(A, "Ambient Sessions", 0.42, 310'000);
    add(B, "Big Buck Bunny", 1.0, 0);
    add(C, "Concert Recording", 0.1, 0);
  }
  void add(const std::string& h, const std::string& name, double progress, std::int64_t rate) {
    TorrentStatus s;
    s.info_hash = h;
    s.name = name;
    s.total_size = 734'003'200;
    s.progress = progress;
    s.is_seed = progress >= 1.0;
    s.state = progress >= 1.0 ? "seeding" : "downloading";
    s.download_rate = rate;
    s.num_peers = 4;
    statuses.push_back(s);
  }
  std::vector<TorrentStatus> get_status_snapshot() override { return statuses; }
  std::set<std::string> handles() const override {
    std::set<std::string> out;
    for (const TorrentStatus& s : statuses) out.insert(s.info_hash);
    return out;
  }
  void pause_torrent(const std::string& h) override {
    calls.push_back("pause " + h.substr(0, 1));
    set_paused(h, true);
  }
  void resume_torrent(const std::string& h) override {
    calls.push_back("resume " + h.substr(0, 1));
    set_paused(h, false);
  }
  void set_paused(const std::string& h, bool paused) {
    for (TorrentStatus& s : statuses) {
      if (s.info_hash == h) s.paused = paused;
    }
  }
  void remove_torrent(const std::string& h, bool delete_files) override {
    calls.push_back("remove " + h.substr(0, 1) + (delete_files ? " +files" : ""));
    std::erase_if(statuses, [&h](const TorrentStatus& s) { return s.info_hash == h; });
  }
  bool rename_torrent_content(const std::string& h, const std::string& name) override {
    calls.push_back("rename " + h.substr(0, 1) + " " + name);
    return true;
  }
  std::vector<TorrentStatus> statuses;
  std::vector<std::string> calls;
};

struct RecordingRunner final : CommandRunner {
  bool start(const SystemCommand& command, std::string& error) override {
    started.push_back(command);
    if (fail) error = "Access denied";
    return !fail;
  }
  std::vector<SystemCommand> started;
  bool fail = false;
};

struct Answer final : RemovalConfirmation {
  bool confirm_remove_with_files(int count) override {
    asked.push_back(count);
    return yes;
  }
  std::vector<int> asked;
  bool yes = false;
};

class TorrentListActionsTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    (void)app();
    const Json config{{"ui", {{"language", GetParam()}, {"theme", "light"}}},
                      {"queue", {{"on_download_queue_finished", "notify"}, {"completion_notify_delay_sec", 90}}}};
    window_ = std::make_unique<MainWindow>(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine_}));
    window_->resize(1180, 560);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(test::pump_queued());
    window_->runtime()._missing_deleted_hashes.insert(C);
    window_->refresh();
    actions_ = window_->findChild<TorrentListActions*>();
    ASSERT_NE(actions_, nullptr);
    table_ = window_->list_panel()->table();
  }
  void TearDown() override {
    if (window_) window_->_hard_exit_application();
    window_.reset();
  }

  QPoint row_point(const std::string& h) const {
    TorrentListPanel* panel = window_->list_panel();
    const int row = panel->model()->row_of(h);
    const QModelIndex index = table_->model()->index(row, COL_NAME);
    return table_->visualRect(index).center();
  }
  void select(const std::vector<std::string>& hashes) {
    table_->selectionModel()->clearSelection();
    for (const std::string& h : hashes) {
      const QModelIndex index = table_->indexAt(row_point(h));
      table_->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // "key:enabled" of every entry, in order.
  static std::string entries(QMenu& menu) {
    std::string out;
    for (QAction* action : menu.actions()) {
      if (action->isSeparator()) continue;
      out += (out.empty() ? "" : " ") + action->objectName().toStdString() + (action->isEnabled() ? "+" : "-");
    }
    return out;
  }
  // Saves the window with the open menu when pictures are asked for.
  void picture(QMenu& menu, const QPoint& at, const std::string& name) {
    const char* dir = std::getenv("QUILLMERE_SHOT_DIR");
    if (dir == nullptr) return;
    menu.popup(table_->viewport()->mapToGlobal(at));
    ASSERT_TRUE(test::pump_queued());
    QPixmap shot = window_->grab();
    QPainter painter(&shot);
    painter.drawPixmap(window_->mapFromGlobal(menu.pos()), menu.grab());
    painter.end();
    shot.save(QString::fromStdString(std::string(dir) + "/" + name + "_" + GetParam() + ".png"));
    menu.close();
  }

  void picture_of(QWidget& widget, const std::string& name) {
    const char* dir = std::getenv("QUILLMERE_SHOT_DIR");
    if (dir == nullptr) return;
    ASSERT_TRUE(test::pump_queued());
    QWidget& shown = widget.isWindow() ? widget : *window_;
    shown.grab().save(QString::fromStdString(std::string(dir) + "/" + name + "_" + GetParam() + ".png"));
  }

  test::TempRoot root_;
  ScriptedEngine engine_;
  std::unique_ptr<MainWindow> window_;
  TorrentListActions* actions_ = nullptr;
  ActiveTableView* table_ = nullptr;
};

TEST_P(TorrentListActionsTest, the_row_menu_follows_the_targets) {
  // One downloading torrent: the clicked row alone is selected.
  select({B});
  const QPoint at_a = row_point(A);
  std::unique_ptr<QMenu> one(actions_->build_menu(at_a));
  ASSERT_TRUE(one);
  EXPECT_EQ(actions_->menu_targets(), std::vector<std::string>{A});
  EXPECT_EQ(window_->list_panel()->selected_hashes(), std::vector<std::string>{A});
  EXPECT_EQ(entries(*one),
            "ctx_pin+ ctx_open_file+ ctx_open_folder+ ctx_copy_magnet_url+ ctx_resume+ ctx_pause+ ctx_stop+ "
            "ctx_queue_download_add+ ctx_limits+ ctx_limits_reset- ctx_remove+ ctx_remove_files+ ctx_change_path- "
            "ctx_show_path+ ctx_properties- ctx_scan-");
  EXPECT_EQ(one->actions().front()->text().toStdString(), t_in(GetParam(), "ctx_pin"));
  picture(*one, at_a, "menu_one");

  // Several selected, clicked inside the selection: the menu acts on all.
  select({A, B});
  std::unique_ptr<QMenu> several(actions_->build_menu(row_point(B)));
  ASSERT_TRUE(several);
  EXPECT_EQ(actions_->menu_targets().size(), 2U);
  EXPECT_EQ(entries(*several),
            "ctx_pin- ctx_open_file- ctx_open_folder- ctx_copy_magnet_url+ ctx_resume+ ctx_pause+ ctx_stop+ "
            "ctx_queue_download_add- ctx_limits+ ctx_limits_reset- ctx_remove+ ctx_remove_files+ ctx_change_path- "
            "ctx_show_path+ ctx_properties- ctx_scan-");
  picture(*several, row_point(A), "menu_several");

  // A removed one in the selection leaves only what applies to it.
  select({A, C});
  std::unique_ptr<QMenu> removed(actions_->build_menu(row_point(C)));
  EXPECT_EQ(entries(*removed),
            "ctx_pin- ctx_open_file- ctx_open_folder- ctx_copy_magnet_url+ ctx_resume+ ctx_pause- ctx_stop- "
            "ctx_queue_download_add- ctx_limits- ctx_limits_reset- ctx_remove+ ctx_remove_files- ctx_change_path- "
            "ctx_show_path+ ctx_properties- ctx_scan-");

  // The dialogs behind the limits and seed-queue entries.
  LimitsDialog limits(GetParam(), 200, std::nullopt, window_.get());
  EXPECT_EQ(limits.download_kb(), 200);
  EXPECT_EQ(limits.upload_kb(), 0) << "different values leave the field at 0";
  SeedTargetDialog target(GetParam(), 3 * BYTES_GB, window_.get());
  EXPECT_EQ(target.target_bytes(), 3 * BYTES_GB);
  for (QDialog* dialog : {static_cast<QDialog*>(&limits), static_cast<QDialog*>(&target)}) {
    dialog->show();
    picture_of(*dialog, dialog->objectName().toStdString());
    dialog->hide();
  }

  // Below the last row there is no menu.
  EXPECT_EQ(actions_->build_menu(QPoint(10, table_->viewport()->height() - 2)), nullptr);
}

TEST_P(TorrentListActionsTest, menu_entries_and_shortcuts_act_on_their_torrents) {
  std::unique_ptr<QMenu> menu(actions_->build_menu(row_point(A)));
  menu->findChild<QAction*>("ctx_pause")->trigger();
  EXPECT_EQ(engine_.calls.back(), "pause a");
  EXPECT_TRUE(window_->runtime().holds.is_paused_user(A));
  menu->findChild<QAction*>("ctx_pin")->trigger();
  EXPECT_TRUE(window_->runtime().holds.is_pinned(A));

  // Delete removes the selection, keeping the data.
  window_->activateWindow();
  table_->setFocus();
  select({B});
  QTest::keyClick(table_, Qt::Key_Delete);
  EXPECT_EQ(engine_.calls.back(), "remove b");

  // Shift+Delete asks first; "no" leaves everything.
  Answer answer;
  actions_->set_removal_confirmation(&answer);
  window_->refresh();
  select({A});
  const std::size_t calls = engine_.calls.size();
  QTest::keyClick(table_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(answer.asked, std::vector<int>{1});
  EXPECT_EQ(engine_.calls.size(), calls);
  answer.yes = true;
  QTest::keyClick(table_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(engine_.calls.back(), "remove a") << "the engine keeps the files; the window sends them to the trash";

  // F2 opens the Name cell's editor on the current row, whichever cell is current; Return commits it
  // there, not as the list's Enter.
  window_->refresh();
  const QModelIndex c_size = table_->indexAt(row_point(C)).siblingAtColumn(COL_SIZE);
  table_->setCurrentIndex(c_size);
  QTest::keyClick(table_, Qt::Key_F2);
  auto* editor = table_->viewport()->findChild<QLineEdit*>("torrentRenameEditor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), "Concert Recording");
  EXPECT_EQ(editor->maxLength(), 120);
  editor->setText("Live 2024");
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(test::pump_queued());  // the editor commits on the next turn
  EXPECT_EQ(engine_.calls.back(), "rename c Live 2024");

  // A rename to a path is refused with a message; the list is unchanged.
  actions_->rename(C, "x/y");
  EXPECT_FALSE(window_->runtime()._session_entries.count(C) != 0 &&
               window_->runtime()._session_entries.at(C).contains("custom_name"));
}

TEST_P(TorrentListActionsTest, power_off_goes_through_the_runner_and_exit_through_the_orderly_shutdown) {
  RecordingRunner runner;
  actions_->set_command_runner(&runner);
  actions_->power_off();
  ASSERT_EQ(runner.started.size(), 1U);
  EXPECT_EQ(runner.started.front(), (SystemCommand{"systemctl", {"poweroff"}}));
  runner.fail = true;
  actions_->power_off();
  EXPECT_NE(window_->notice_text().toStdString().find("Access denied"), std::string::npos);

  // A repeated notification shows its banner until the user stops it.
  EXPECT_TRUE(actions_->notify_banner()->isHidden());
  actions_->completion()._run_queue_completion_action(QUEUE_DOWNLOAD);
  EXPECT_FALSE(actions_->notify_banner()->isHidden());
  picture_of(*actions_->notify_banner(), "queue_banner");
  actions_->notify_banner()->findChild<QPushButton*>("queueNotifyStop")->click();
  EXPECT_TRUE(actions_->notify_banner()->isHidden());
  EXPECT_FALSE(actions_->completion().notifying(QUEUE_DOWNLOAD));
  EXPECT_EQ(window_->notice_text().toStdString(), t_in(GetParam(), "queue_notify_stopped"));

  EXPECT_TRUE(window_->shutdown_steps().empty());
  actions_->exit_application();
  const std::vector<std::string>& steps = window_->shutdown_steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), ShutdownSequence::ENGINE), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), ShutdownSequence::FLUSH), steps.end());
}

INSTANTIATE_TEST_SUITE_P(Languages, TorrentListActionsTest, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace qm
