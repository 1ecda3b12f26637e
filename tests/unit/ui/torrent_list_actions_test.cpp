// The torrent list's actions in a real window (offscreen): the row menu for
// one and several torrents, the keyboard shortcuts, the power-off command
// through the runner and exit through the orderly shutdown. With
// QUILLMERE_SHOT_DIR set, the menus are also saved there as pictures.
#include "ui/actions/torrent_list_actions.h"

#include "ui/actions/action_banners.h"
#include "ui/actions/action_dialogs.h"

#include "app/window_composition.h"
#include "core/null_core.h"
#include "session/list_runtime_state.h"
#include "session/shutdown_sequence.h"
#include "support/gui_application.h"
#include "support/forwarding_engine.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "ui/list/active_table_view.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "ui/missing/missing_data_feature.h"
#include "ui/properties/properties_dialog.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace qm {
namespace {

using test::app;

using namespace std::chrono_literals;

// Three 40-character info hashes, each one letter repeated, so the first letter in the engine's
// call log names the torrent, as in "pause a".
const std::string A(40, 'a');
const std::string B(40, 'b');
const std::string C(40, 'c');

// Reports a fixed list and records what it is asked.
struct ScriptedEngine final : test::ForwardingEngine {
  // The three torrents are A downloading at 42% with a download rate, B complete and therefore
  // seeding, and C at 10%; SetUp also marks C as missing with its data deleted.
  ScriptedEngine() : ForwardingEngine(std::make_unique<NullCore>()) {
    add(A, "Ambient Sessions", 0.42, 310'000);
    add(B, "Big Buck Bunny", 1.0, 0);
    add(C, "Concert Recording", 0.1, 0);
  }
  // Every torrent gets the same size of 734'003'200 bytes and 4 peers. The seed flag and the state
  // text follow from progress: 1.0 gives "seeding", while 0.42 or 0.1 gives "downloading".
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
  // Returns the current list by value, so removals and pauses made through the overrides show up
  // on the next refresh.
  std::vector<TorrentStatus> get_status_snapshot() override { return statuses; }
  // Derived from the statuses, so a removed torrent also drops out of the handle set.
  std::set<std::string> handles() const override {
    std::set<std::string> out;
    for (const TorrentStatus& s : statuses) out.insert(s.info_hash);
    return out;
  }
  // Each recording override logs a verb plus the hash's first letter, then updates the scripted
  // state so that later refreshes see the change.
  void pause_torrent(const std::string& h) override {
    calls.push_back("pause " + h.substr(0, 1));
    set_paused(h, true);
  }
  void resume_torrent(const std::string& h) override {
    calls.push_back("resume " + h.substr(0, 1));
    set_paused(h, false);
  }
  // Only the matching status is changed; an unknown hash changes nothing.
  void set_paused(const std::string& h, bool paused) {
    for (TorrentStatus& s : statuses) {
      if (s.info_hash == h) s.paused = paused;
    }
  }
  // The " +files" suffix appears only when the engine is asked to delete data; the Shift+Delete
  // test expects the plain "remove a".
  void remove_torrent(const std::string& h, bool delete_files) override {
    calls.push_back("remove " + h.substr(0, 1) + (delete_files ? " +files" : ""));
    std::erase_if(statuses, [&h](const TorrentStatus& s) { return s.info_hash == h; });
  }
  // Always succeeds and leaves the statuses untouched, so a rename is visible only in the call
  // log.
  bool rename_torrent_content(const std::string& h, const std::string& name) override {
    calls.push_back("rename " + h.substr(0, 1) + " " + name);
    return true;
  }
  // Torrents without an entry in folders give nullopt; the banner test relies on this for C.
  std::optional<std::string> get_torrent_save_path(const std::string& h) override {
    const auto it = folders.find(h);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
  // The call is logged before the refusal check, so a refused change still appears once in the
  // calls while folders stays unchanged.
  bool set_torrent_save_path(const std::string& h, const std::string& path) override {
    calls.push_back("folder " + h.substr(0, 1));
    if (refuse_folder) return false;
    folders[h] = path;
    return true;
  }
  bool force_recheck_torrent(const std::string& h) override {
    calls.push_back("recheck " + h.substr(0, 1));
    return true;
  }
  // Tests read and change these directly. calls is the ordered log checked with back() and count,
  // and refuse_folder makes every save-path change fail.
  std::vector<TorrentStatus> statuses;
  std::vector<std::string> calls;
  std::map<std::string, std::string> folders;
  bool refuse_folder = false;
};

// Answers the folder question without a dialog.
struct ChosenFolder final : FolderChooser {
  // Records each start folder it is asked with and answers with folder; an empty optional acts as
  // a cancelled dialog.
  std::optional<std::string> choose_data_folder(const std::string& start) override {
    asked.push_back(start);
    return folder;
  }
  std::vector<std::string> asked;
  std::optional<std::string> folder;
};

// Records every command; when fail is set it fills in the error text and reports failure, and the
// window shows that text as a notice.
struct RecordingRunner final : CommandRunner {
  bool start(const SystemCommand& command, std::string& error) override {
    started.push_back(command);
    if (fail) error = "Access denied";
    return !fail;
  }
  std::vector<SystemCommand> started;
  bool fail = false;
};

// Records how many torrents each confirmation covers and answers with yes, which starts as false,
// meaning no.
struct Answer final : RemovalConfirmation {
  bool confirm_remove_with_files(int count) override {
    asked.push_back(count);
    return yes;
  }
  std::vector<int> asked;
  bool yes = false;
};

// Parameterised by UI language, so each test runs once per translation and compares texts through
// t_in rather than literals.
class TorrentListActionsTest : public ::testing::TestWithParam<std::string> {
 protected:
  // app() ensures that a QApplication exists before any widget is built. The config turns on queue
  // notifications with the "notify" action, so the queue banners have something to show.
  void SetUp() override {
    (void)app();
    const Json config{{"ui", {{"language", GetParam()}, {"theme", "light"}}},
                      {"notifications", {{"queue_action_notifications_enabled", true}}},
                      {"queue", {{"on_download_queue_finished", "notify"}, {"completion_notify_delay_sec", 90}}}};
    // The window drives the member engine_, which is declared before window_, so the window is
    // destroyed before the engine it points to.
    window_ = std::make_unique<MainWindow>(compose_window_services(config, false, WindowEngine{true, std::nullopt, &engine_}));
    window_->resize(1180, 560);
    window_->show();
    // Waits for exposure and flushes queued events so that the row rectangles that row_point
    // relies on have real geometry.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(test::pump_queued());
    // Marking C as missing and then refreshing makes the list show C as removed, which the menu
    // and change-path tests depend on.
    window_->runtime()._missing_deleted_hashes.insert(C);
    window_->refresh();
    actions_ = window_->findChild<TorrentListActions*>();
    ASSERT_NE(actions_, nullptr);
    table_ = window_->list_panel()->table();
  }
  void TearDown() override {
    // window_ may be null if SetUp stopped early, so the hard exit only runs for a built window.
    if (window_) window_->_hard_exit_application();
    window_.reset();
  }

  // Returns the centre of the torrent's Name cell in viewport coordinates. It looks up the row in
  // the source model and uses that number as the view's row.
  QPoint row_point(const std::string& h) const {
    TorrentListPanel* panel = window_->list_panel();
    const int row = panel->model()->row_of(h);
    const QModelIndex index = table_->model()->index(row, COL_NAME);
    return table_->visualRect(index).center();
  }
  // Clears the selection first, then selects whole rows by hit-testing each torrent's point; an
  // empty list leaves nothing selected.
  void select(const std::vector<std::string>& hashes) {
    table_->selectionModel()->clearSelection();
    for (const std::string& h : hashes) {
      const QModelIndex index = table_->indexAt(row_point(h));
      table_->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  // "key:enabled" of every entry, in order.
  static std::string entries(QMenu& menu) {
    // For example, an enabled pin entry followed by a disabled limits reset gives "ctx_pin+
    // ctx_limits_reset-".
    std::string out;
    for (QAction* action : menu.actions()) {
      if (action->isSeparator()) continue;
      out += (out.empty() ? "" : " ") + action->objectName().toStdString() + (action->isEnabled() ? "+" : "-");
    }
    return out;
  }
  // Saves the window with the open menu when pictures are asked for.
  void picture(QMenu& menu, const QPoint& at, const std::string& name) {
    // Does nothing unless QUILLMERE_SHOT_DIR is set, so ordinary runs never open a popup.
    const char* dir = std::getenv("QUILLMERE_SHOT_DIR");
    if (dir == nullptr) return;
    // A popup menu is its own top-level window and does not appear in the window's grab, so the
    // menu's grab is painted over it at the menu position mapped into window coordinates.
    menu.popup(table_->viewport()->mapToGlobal(at));
    ASSERT_TRUE(test::pump_queued());
    QPixmap shot = window_->grab();
    QPainter painter(&shot);
    painter.drawPixmap(window_->mapFromGlobal(menu.pos()), menu.grab());
    painter.end();
    // The file name carries the language, for example "menu_one_ru.png".
    shot.save(QString::fromStdString(std::string(dir) + "/" + name + "_" + GetParam() + ".png"));
    menu.close();
  }

  void picture_of(QWidget& widget, const std::string& name) {
    const char* dir = std::getenv("QUILLMERE_SHOT_DIR");
    if (dir == nullptr) return;
    ASSERT_TRUE(test::pump_queued());
    // Dialogs are their own windows and are grabbed alone; a banner inside the window is grabbed
    // together with the whole window.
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
  // B is selected but the click lands on A, so building the menu replaces the selection with A
  // alone, as the next two checks show.
  std::unique_ptr<QMenu> one(actions_->build_menu(at_a));
  ASSERT_TRUE(one);
  EXPECT_EQ(actions_->menu_targets(), std::vector<std::string>{A});
  EXPECT_EQ(window_->list_panel()->selected_hashes(), std::vector<std::string>{A});
  // The full entry order and enabled state for a single downloading torrent. Adding, removing or
  // reordering an entry must update this string.
  EXPECT_EQ(entries(*one),
            "ctx_pin+ ctx_open_file+ ctx_open_folder+ ctx_copy_magnet_url+ ctx_resume+ ctx_pause+ ctx_stop+ "
            "ctx_queue_download_add+ ctx_limits+ ctx_limits_reset- ctx_remove+ ctx_remove_files+ ctx_change_path- "
            "ctx_show_path+ ctx_properties+ ctx_scan+");
  EXPECT_EQ(one->actions().front()->text().toStdString(), t_in(GetParam(), "ctx_pin"));
  picture(*one, at_a, "menu_one");
  // Properties opens the clicked torrent's dialog, attached to the window.
  auto* properties = one->findChild<QAction*>(QStringLiteral("ctx_properties"));
  ASSERT_NE(properties, nullptr);
  // trigger() runs the entry's slot without showing the menu.
  properties->trigger();
  auto* properties_dialog = window_->findChild<TorrentPropertiesDialog*>();
  ASSERT_NE(properties_dialog, nullptr);
  EXPECT_TRUE(properties_dialog->isVisible());
  EXPECT_TRUE(
      properties_dialog->windowTitle().endsWith(QString::fromStdString(t_in(GetParam(), "ctx_properties"))));
  // The properties dialog has six tabs.
  EXPECT_EQ(properties_dialog->tabs()->count(), 6);
  properties_dialog->reject();

  // Several selected, clicked inside the selection: the menu acts on all.
  select({A, B});
  // The click on B is inside the A+B selection, so both stay targets. Entries that need exactly
  // one torrent (pin, open file or folder, download queue, properties, scan) turn off.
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
  // With the removed C in the targets, pause, stop, limits and remove-with-files are disabled,
  // while copy magnet, resume, remove and show path stay enabled.
  std::unique_ptr<QMenu> removed(actions_->build_menu(row_point(C)));
  EXPECT_EQ(entries(*removed),
            "ctx_pin- ctx_open_file- ctx_open_folder- ctx_copy_magnet_url+ ctx_resume+ ctx_pause- ctx_stop- "
            "ctx_queue_download_add- ctx_limits- ctx_limits_reset- ctx_remove+ ctx_remove_files- ctx_change_path- "
            "ctx_show_path+ ctx_properties- ctx_scan-");

  // The dialogs behind the limits and seed-queue entries.
  LimitsDialog limits(GetParam(), 200, std::nullopt, window_.get());
  EXPECT_EQ(limits.download_kb(), 200);
  EXPECT_EQ(limits.upload_kb(), 0) << "different values leave the field at 0";
  // A seed target of three gigabytes comes back unchanged from target_bytes.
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
  // The pause entry calls the engine and also records a user pause hold in the runtime.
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
  // The Answer stands in for the confirmation dialog. The refresh reloads the list after B was
  // removed.
  actions_->set_removal_confirmation(&answer);
  window_->refresh();
  select({A});
  const std::size_t calls = engine_.calls.size();
  // The dialog is asked with count 1. Because the answer is no, the engine call count stays the
  // same.
  QTest::keyClick(table_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(answer.asked, std::vector<int>{1});
  EXPECT_EQ(engine_.calls.size(), calls);
  answer.yes = true;
  QTest::keyClick(table_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(engine_.calls.back(), "remove a") << "the engine keeps the files; the window sends them to the trash";

  // F2 opens the Name cell's editor on the current row, whichever cell is current; Return commits it
  // there, not as the list's Enter.
  window_->refresh();
  // Makes C's Size cell current, not its Name cell, to prove that F2 moves to the Name column.
  const QModelIndex c_size = table_->indexAt(row_point(C)).siblingAtColumn(COL_SIZE);
  table_->setCurrentIndex(c_size);
  QTest::keyClick(table_, Qt::Key_F2);
  auto* editor = table_->viewport()->findChild<QLineEdit*>("torrentRenameEditor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), "Concert Recording");
  // The rename editor accepts at most 120 characters.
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
  // Swapping in the recording runner means power-off records the command instead of running it.
  actions_->set_command_runner(&runner);
  actions_->power_off();
  ASSERT_EQ(runner.started.size(), 1U);
  EXPECT_EQ(runner.started.front(), (SystemCommand{"systemctl", {"poweroff"}}));
  // With a failing runner, its error text has to reach the window's notice.
  runner.fail = true;
  actions_->power_off();
  EXPECT_NE(window_->notice_text().toStdString().find("Access denied"), std::string::npos);

  // A repeated notification shows its banner until the user stops it.
  EXPECT_TRUE(actions_->notify_banner()->isHidden());
  // Runs the download-queue completion action directly. With the "notify" action configured, the
  // repeating banner appears.
  actions_->completion()._run_queue_completion_action(QUEUE_DOWNLOAD);
  EXPECT_FALSE(actions_->notify_banner()->isHidden());
  picture_of(*actions_->notify_banner(), "queue_banner");
  // The stop button hides the banner, ends the repeated notification for the download queue and
  // posts the "stopped" notice.
  actions_->notify_banner()->findChild<QPushButton*>("queueNotifyStop")->click();
  EXPECT_TRUE(actions_->notify_banner()->isHidden());
  EXPECT_FALSE(actions_->completion().notifying(QUEUE_DOWNLOAD));
  EXPECT_EQ(window_->notice_text().toStdString(), t_in(GetParam(), "queue_notify_stopped"));

  // Before exit there are no shutdown steps. Afterwards the engine and flush steps are checked by
  // membership only, not by their order.
  EXPECT_TRUE(window_->shutdown_steps().empty());
  actions_->exit_application();
  const std::vector<std::string>& steps = window_->shutdown_steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), ShutdownSequence::ENGINE), steps.end());
  EXPECT_NE(std::find(steps.begin(), steps.end(), ShutdownSequence::FLUSH), steps.end());
}

TEST_P(TorrentListActionsTest, the_rename_editor_survives_ticks_while_the_refresh_timer_waits) {
  QTimer* timer = window_->refresh_timer();
  ASSERT_TRUE(timer->isActive());
  table_->edit(table_->indexAt(row_point(A)).siblingAtColumn(COL_NAME));
  auto* editor = table_->viewport()->findChild<QLineEdit*>("torrentRenameEditor");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(actions_->rename_editor_open());
  // Opening the rename editor stops the refresh timer.
  EXPECT_FALSE(timer->isActive()) << "no timer tick may redraw the row under the editor";
  editor->setText("Half typed");
  // Ticks that still run (a button's own refresh) leave the editor and its text alone.
  engine_.statuses.front().progress = 0.5;
  for (int i = 0; i < 3; ++i) window_->refresh();
  ASSERT_TRUE(test::pump_queued());
  // Looked up again so that an editor replaced by a refresh would be caught, rather than only
  // checking the old pointer.
  editor = table_->viewport()->findChild<QLineEdit*>("torrentRenameEditor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text().toStdString(), "Half typed");
  // Escape cancels: nothing renamed, the timer runs again.
  const std::size_t calls = engine_.calls.size();
  QTest::keyClick(editor, Qt::Key_Escape);
  // The editor closes asynchronously, so this polls for up to 5 s before checking that the timer
  // is running again.
  ASSERT_TRUE(test::pump_until([&] { return !actions_->rename_editor_open(); }, 5s));
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(engine_.calls.size(), calls);
}

TEST_P(TorrentListActionsTest, the_file_path_banner_copies_and_hides) {
  // The banner reads each torrent's folder from the engine's save path, so the folder must be set
  // before show_paths.
  engine_.folders[A] = "/srv/media/Ambient";
  actions_->show_paths({A});
  FilePathBanner* banner = actions_->path_banner();
  EXPECT_FALSE(banner->isHidden());
  // Only the translated prefix is compared, because the rest of the text holds the path.
  EXPECT_EQ(banner->text().toStdString().substr(0, t_in(GetParam(), "path_banner_one").size()),
            t_in(GetParam(), "path_banner_one"));
  EXPECT_EQ(banner->copy_button()->text().toStdString(), t_in(GetParam(), "path_banner_copy"));
  EXPECT_EQ(banner->hide_button()->text().toStdString(), t_in(GetParam(), "path_banner_hide"));
  // The banner hides itself after 60'000 ms, one minute. The timer starts when the banner is shown
  // and stops when it is hidden by hand.
  EXPECT_EQ(banner->hide_timer()->interval(), 60'000);
  EXPECT_TRUE(banner->hide_timer()->isActive());
  picture_of(*banner, "path_banner");
  banner->copy_button()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "/srv/media/Ambient");
  banner->hide_button()->click();
  EXPECT_TRUE(banner->isHidden());
  EXPECT_FALSE(banner->hide_timer()->isActive());
  // Several: numbered lines; the copy takes every folder there is.
  engine_.folders[B] = "/srv/media/Bunny";
  actions_->show_paths({A, B, C});
  EXPECT_FALSE(banner->isHidden());
  banner->copy_button()->click();
  // C has no folder, so the copy starts with the two known folders, each ending in a newline: 18 +
  // 1 + 16 + 1 = 36 characters.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString().substr(0, 36), "/srv/media/Ambient\n/srv/media/Bunny\n");
}

TEST_P(TorrentListActionsTest, the_queue_action_banner_names_the_actions_until_hidden) {
  QueueActionBanner* banner = actions_->queue_action_banner();
  // Visible from the start because the config sets a "notify" action for when the download queue
  // finishes.
  ASSERT_FALSE(banner->isHidden());
  EXPECT_EQ(banner->text().toStdString(), queue_action_banner_text(window_->config(), GetParam()));
  EXPECT_NE(banner->text().toStdString().find(t_in(GetParam(), "queue_action_notify")), std::string::npos);
  EXPECT_EQ(banner->hide_button()->text().toStdString(), t_in(GetParam(), "queue_action_banner_hide"));
  picture_of(*banner, "queue_action_banner");
  banner->hide_button()->click();
  EXPECT_TRUE(banner->isHidden());
  // Re-evaluated with the same actions it stays hidden; a change shows it again.
  actions_->refresh_queue_action_banner();
  EXPECT_TRUE(banner->isHidden());
  banner->show_actions("other");
  EXPECT_FALSE(banner->isHidden());
  // An empty action text hides the banner outright.
  banner->show_actions("");
  EXPECT_TRUE(banner->isHidden());
}

TEST_P(TorrentListActionsTest, change_file_path_points_a_removed_torrent_at_a_folder_and_judges_its_recheck) {
  ChosenFolder chooser;
  actions_->set_folder_chooser(&chooser);
  // A torrent that is not removed: only the information box, no question.
  actions_->change_path({A, C});
  EXPECT_TRUE(chooser.asked.empty());
  // Cancelled: nothing happens.
  actions_->change_path({C});
  // folder is still unset, so the chooser answers as if cancelled and C stays missing.
  ASSERT_EQ(chooser.asked.size(), 1U);
  EXPECT_TRUE(window_->runtime().is_missing(C));

  // The folder is made when missing and handed to the engine; the recheck
  // is forced and followed by the tracker.
  const std::string folder = (root_.path() / "moved" / "Concert").string();
  chooser.folder = folder;
  // C is listed twice, but the engine is asked to move it only once.
  actions_->change_path({C, C});
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "folder c"), 1) << "each torrent once";
  EXPECT_NE(std::find(engine_.calls.begin(), engine_.calls.end(), "recheck c"), engine_.calls.end());
  EXPECT_FALSE(window_->runtime().is_missing(C));
  // The torrent stays pending until its forced recheck has been judged.
  EXPECT_EQ(window_->runtime()._path_change_recheck_pending.count(C), 1U);
  MissingDataFeature* missing = window_->missing_data();
  // The change runs a tick, which may already have seen the recheck end.
  EXPECT_TRUE(missing->tracker().tracked(C) || missing->tracker().completed().count(C) != 0) << "handed to the tracker";
  EXPECT_EQ(window_->notice_text().toStdString(), t_in(GetParam(), "path_change_done_one"));

  // The recheck ends with nothing found: back to removed, paused, with the banner naming the folder.
  ASSERT_TRUE(test::pump_until(
      [&] {
        window_->refresh();
        return window_->runtime()._path_change_recheck_pending.count(C) == 0;
      },
      10s));
  EXPECT_TRUE(window_->runtime().is_missing(C));
  EXPECT_TRUE(window_->runtime().holds.is_paused_user(C));
  EXPECT_EQ(window_->notice_text().toStdString(), t_in(GetParam(), "path_change_not_found", {{"path", folder}}));
  // The tracker records the recheck's end as partial.
  EXPECT_EQ(missing->tracker().completed().at(C), RecheckResult::partial) << "followed to its end";
  if (std::getenv("QUILLMERE_SHOT_DIR") != nullptr) test::pump_for(800ms);  // the notice fades in
  picture_of(*window_, "path_change_not_found");

  // A refused folder changes nothing.
  engine_.refuse_folder = true;
  // The refused folder is still logged as an attempt, but C stays missing and no recheck becomes
  // pending.
  actions_->change_path({C});
  EXPECT_TRUE(window_->runtime().is_missing(C));
  EXPECT_EQ(window_->runtime()._path_change_recheck_pending.count(C), 0U);
}

// Runs every test in English and in Russian.
INSTANTIATE_TEST_SUITE_P(Languages, TorrentListActionsTest, ::testing::Values("en", "ru"));

}  // namespace
}  // namespace qm
