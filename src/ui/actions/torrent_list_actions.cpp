/*
 * Ties the torrent table's context menu, keyboard shortcuts, rename editor and banners to the
 * window's torrent actions. The constructor builds the queue, content-path and path-change helpers
 * from WindowServices and inserts the queue and path-change steps into the window's refresh tick
 * right after the statuses and recheck passes. A library-phase step then reports path changes
 * whose data was not found. Menu entries and shortcuts collect target hashes from the table. They
 * call `services_.actions` or the window, pass the result to `show_outcome` and refresh. Null
 * optional helpers leave their menu entries disabled. Override members, when set, replace the
 * message box, the folder dialog and the command runner.
 */
#include "ui/actions/torrent_list_actions.h"

#include "platform/desktop_shell.h"
#include "session/actions/file_paths_report.h"
#include "session/missing/missing_probe.h"
#include "session/missing/recheck_tracker.h"
#include "session/scan/virustotal_checks.h"
#include "session/engine_host.h"
#include "session/list/torrent_drawing_state.h"
#include "session/list/torrent_presentation.h"
#include "session/locations/content_paths.h"
#include "session/locations/save_paths.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/session_persistence.h"
#include "session/torrent_actions.h"
#include "session/window_services.h"
#include "ui/actions/action_banners.h"
#include "ui/actions/action_dialogs.h"
#include "ui/missing/missing_data_feature.h"
#include "ui/notifications/notifications_feature.h"
#include "ui/list/active_table_view.h"
#include "ui/list/torrent_filter_proxy.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "ui/window/main_window.h"
#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

namespace qm {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The question before data goes to the trash.
class BoxConfirmation final : public RemovalConfirmation {
 public:
  BoxConfirmation(QWidget* parent, std::string language) : parent_(parent), language_(std::move(language)) {}
  bool confirm_remove_with_files(int count) override {
    QMessageBox box(QMessageBox::Question, qs(t_in(language_, "remove_files_confirm_title")),
                    qs(t_in(language_, "remove_files_confirm_text", {{"count", std::to_string(count)}})),
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.button(QMessageBox::Yes)->setText(qs(t_in(language_, "ctx_remove_files")));
    box.button(QMessageBox::No)->setText(qs(t_in(language_, "dialog_cancel")));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }

 private:
  QWidget* parent_;
  std::string language_;
};

// The folder dialog of "Change file path".
class DialogFolderChooser final : public FolderChooser {
 public:
  DialogFolderChooser(QWidget* parent, std::string language) : parent_(parent), language_(std::move(language)) {}
  std::optional<std::string> choose_data_folder(const std::string& start) override {
    const QString chosen =
        QFileDialog::getExistingDirectory(parent_, qs(t_in(language_, "path_change_select_folder")), qs(start));
    // A cancelled dialog returns an empty path, which becomes `nullopt` so the caller stops.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
  }

 private:
  QWidget* parent_;
  std::string language_;
};

// With a session, the queue works on the session's seed-target and upload-start maps. Without one,
// it uses the maps held by this object.
SeedTargetMaps seed_maps(WindowServices& services, std::unordered_map<std::string, std::int64_t>& targets,
                         std::unordered_map<std::string, std::int64_t>& starts) {
  if (services.session) {
    return {services.session->_seed_queue_targets_bytes(), services.session->_seed_queue_uploaded_start()};
  }
  return {targets, starts};
}

// Wall-clock seconds since the epoch, fraction included. Removal and path change receive it as the
// time of the action.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TorrentListActions::TorrentListActions(MainWindow& window, WindowServices& services)
    : QObject(&window),
      window_(window),
      services_(services),
      language_(get_language(services.config)),
      shell_(std::make_unique<SystemDesktopShell>()),
      queue_(services.runtime, services.config, seed_maps(services, own_targets_, own_starts_)),
      requests_(*services.engines),
      confirmation_(std::make_unique<BoxConfirmation>(&window, get_language(services.config))),
      tracker_refresh_(*services.engines) {
  // `content_` exists only when saved paths are available. Without it, the open file, open folder
  // and copy magnet entries are disabled and Enter opens nothing.
  if (services.saved_paths) {
    content_ = std::make_unique<ContentPaths>(*services.engines, services.runtime, *services.saved_paths,
                                              services.config, *shell_);
  }
  // `completion_` is a Qt child of this object, so it is deleted with it. The queue step gets a
  // pointer to it.
  completion_ = new QueueCompletion(services.config, *this, this);
  step_ = std::make_unique<QueueStep>(queue_, requests_, services.runtime, services.session.get(), completion_);
  // The queue decides right after the statuses are indexed, before holds and drawing.
  window.tick().insert_step_after("statuses", RefreshTick::Phase::queue, *step_);

  TorrentListPanel* panel = window.list_panel();
  ActiveTableView* table = panel->table();
  // The custom policy makes right clicks emit `customContextMenuRequested`, with a position in
  // viewport coordinates, to `on_menu_requested`.
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table, &QWidget::customContextMenuRequested, this, &TorrentListActions::on_menu_requested);
  panel->model()->set_name_editable(true);
  // A double click anywhere on a row, or F2, edits its Name cell.
  connect(table, &QAbstractItemView::doubleClicked, this,
          [table](const QModelIndex& index) { table->edit(index.siblingAtColumn(COL_NAME)); });
  table->setItemDelegateForColumn(COL_NAME, new NameEditDelegate(language_, table));
  // The model emits the hash and the typed name when an edit is committed. `rename` applies the
  // new name and refreshes the window.
  connect(panel->model(), &TorrentTableModel::rename_requested, this,
          [this](const QString& hash, const QString& name) { rename(hash.toStdString(), name.toStdString()); });
  // The order matters. Each banner is inserted at layout index 0, so the notify banner ends up
  // third from the top, under the path banner and the queue-action banner. `build_path_change`
  // must run after the Name delegate is installed, because it looks that delegate up.
  install_shortcuts();
  build_notify_banner();
  build_banners();
  build_path_change();
}

// After the drawing: the notice of a path change whose data was not found.
class TorrentListActions::PathNoticeStep final : public TickStep {
 public:
  explicit PathNoticeStep(TorrentListActions& actions) : actions_(actions) {}
  [[nodiscard]] std::string_view name() const override { return "path_change_notices"; }
  // Ignores the tick state and only reports the verdicts gathered by the path-change step.
  void run(TickState& /*state*/) override { actions_.show_path_verdicts(); }

 private:
  TorrentListActions& actions_;
};

void TorrentListActions::build_banners() {
  TorrentListPanel* panel = window_.list_panel();
  path_banner_ = new FilePathBanner(language_, panel);
  action_banner_ = new QueueActionBanner(language_, panel);
  // If the panel's layout is not a box layout, the banners are created but not placed in any
  // layout.
  if (auto* box = qobject_cast<QBoxLayout*>(panel->layout())) {
    box->insertWidget(0, action_banner_);
    box->insertWidget(0, path_banner_);
  }
  // Shows the configured queue-action text at once rather than waiting for a later refresh.
  refresh_queue_action_banner();
}

void TorrentListActions::refresh_queue_action_banner() {
  // The banner keeps a dismissed text hidden, so calling this again with unchanged text does not
  // bring it back.
  action_banner_->show_actions(queue_action_banner_text(services_.config, language_));
}

void TorrentListActions::build_path_change() {
  auto* delegate = qobject_cast<NameEditDelegate*>(window_.list_panel()->table()->itemDelegateForColumn(COL_NAME));
  // If the Name column holds some other delegate, the editor signals stay unconnected and the
  // refresh timer keeps running while the user edits.
  if (delegate != nullptr) {
    connect(delegate, &NameEditDelegate::editor_opened, this, &TorrentListActions::editor_opened);
    connect(delegate, &NameEditDelegate::editor_closed, this, &TorrentListActions::editor_closed);
  }
  MissingDataFeature* missing = window_.missing_data();
  // Without the missing-data feature there is no recheck tracker, no path change and no path
  // steps. Change path then stays disabled and `show_path_verdicts` does nothing.
  if (missing == nullptr) return;
  // Rechecks forced by Start and by a path change are followed to their end.
  services_.actions->set_recheck_tracker(&missing->tracker());
  marks_ = std::make_unique<MissingMarks>(services_.runtime, services_.session.get());
  path_change_ = std::make_unique<PathChange>(services_.runtime, *services_.engines, services_.saved_paths.get(),
                                              services_.session.get(), missing->tracker(), missing->probe(), *marks_);
  path_step_ = std::make_unique<PathChangeStep>(*path_change_);
  path_notices_ = std::make_unique<PathNoticeStep>(*this);
  // Judged once the tracker has seen this tick's statuses.
  window_.tick().insert_step_after("recheck_pass", RefreshTick::Phase::queue, *path_step_);
  // Runs in the library phase, after the drawing, so any notice appears over the updated list.
  window_.tick().add_step(RefreshTick::Phase::library, *path_notices_);
  chooser_ = std::make_unique<DialogFolderChooser>(&window_, language_);
}

void TorrentListActions::show_path_verdicts() {
  if (!path_step_) return;
  for (const PathChangeVerdict& verdict : path_step_->take_verdicts()) {
    // Only verdicts whose data was not found produce a notice, one notice per path.
    if (!verdict.found) window_.show_notice(t_in(language_, "path_change_not_found", {{"path", verdict.path}}));
  }
}

// The timer waits while the user types, so no tick redraws the row under the editor.
void TorrentListActions::editor_opened() {
  // A second open without a close in between is ignored, so the timer state saved at the first
  // open is kept.
  if (editor_open_) return;
  editor_open_ = true;
  QTimer* timer = window_.refresh_timer();
  // Records whether the timer was running, so that closing the editor restarts it only if it had
  // been running before.
  timer_was_running_ = timer != nullptr && timer->isActive();
  if (timer_was_running_) timer->stop();
}

void TorrentListActions::editor_closed() {
  if (!editor_open_) return;
  editor_open_ = false;
  // A timer that was stopped before editing began stays stopped.
  if (QTimer* timer = window_.refresh_timer(); timer != nullptr && timer_was_running_) timer->start();
  timer_was_running_ = false;
  // After the editor is gone, on the next turn: the commit lands first.
  QTimer::singleShot(0, this, [this] {
    // Skipped when another editor has opened in the meantime, so no refresh redraws the row under
    // it.
    if (!editor_open_) window_.refresh();
  });
}

void TorrentListActions::build_notify_banner() {
  TorrentListPanel* panel = window_.list_panel();
  notify_banner_ = new QFrame(panel);
  notify_banner_->setObjectName(QStringLiteral("queueNotifyBanner"));
  // The same frame and button style as the other banners, with the rules tied to this banner's own
  // object names.
  notify_banner_->setStyleSheet(QStringLiteral(
      "#queueNotifyBanner { border: 1px solid #6D4CFF; border-radius: 8px; }"
      "QPushButton#queueNotifyStop { padding: 5px 14px; border: 1px solid #6D4CFF; border-radius: 6px;"
      " color: #6D4CFF; background: transparent; }"
      "QPushButton#queueNotifyStop:hover { background: rgba(109, 76, 255, 0.12); }"));
  auto* layout = new QHBoxLayout(notify_banner_);
  layout->setContentsMargins(10, 6, 6, 6);
  notify_text_ = new QLabel(notify_banner_);
  notify_text_->setWordWrap(true);
  auto* stop = new QPushButton(qs(t("queue_notify_stop")), notify_banner_);
  stop->setObjectName(QStringLiteral("queueNotifyStop"));
  layout->addWidget(notify_text_, 1);
  layout->addWidget(stop);
  if (auto* box = qobject_cast<QBoxLayout*>(panel->layout())) box->insertWidget(0, notify_banner_);
  notify_banner_->hide();
  // Stop turns off the queue completion notifications and tells the user with a notice.
  connect(stop, &QPushButton::clicked, this, [this] {
    completion_->_stop_queue_completion_notifications();
    window_.show_notice(t("queue_notify_stopped"));
  });
  // Each change of the notifications recomputes the banner text.
  connect(completion_, &QueueCompletion::notifications_changed, this, &TorrentListActions::update_notify_banner);
}

void TorrentListActions::update_notify_banner() {
  const std::string text = completion_->banner_text(language_);
  notify_text_->setText(qs(text));
  // An empty text hides the banner, so it is visible only while there is something to report.
  notify_banner_->setVisible(!text.empty());
}

TorrentListActions::~TorrentListActions() = default;

std::string TorrentListActions::t(std::string_view key) const { return t_in(language_, key); }

std::vector<std::string> TorrentListActions::table_selection() const { return window_.list_panel()->selected_hashes(); }

void TorrentListActions::install_shortcuts() {
  ActiveTableView* table = window_.list_panel()->table();
  // Each shortcut is a QAction on the table with a widget-with-children context, so it fires only
  // while keyboard focus is inside the table.
  const auto add = [this, table](QKeySequence keys, auto&& handler) {
    auto* action = new QAction(table);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(action, &QAction::triggered, this, handler);
    table->addAction(action);
  };
  // Plain Delete removes from the list with no question. Shift+Delete goes through the trash
  // confirmation in `remove_with_files`.
  add(QKeySequence(Qt::Key_Delete), [this] {
    const auto hashes = table_selection();
    if (!hashes.empty()) window_.remove_torrents(hashes);
  });
  add(QKeySequence(Qt::SHIFT | Qt::Key_Delete), [this] {
    const auto hashes = table_selection();
    if (!hashes.empty()) remove_with_files(hashes);
  });
  add(QKeySequence(Qt::CTRL | Qt::Key_A), [table] { table->selectAll(); });
  add(QKeySequence(Qt::Key_F2), [table] {
    // F2 does nothing without a current cell. Otherwise it edits the Name column of the current
    // row, whichever column is current.
    if (table->currentIndex().isValid()) table->edit(table->currentIndex().siblingAtColumn(COL_NAME));
  });
  // Enter opens the file; the table sees it only when no editor has the key
  // (the rename editor commits on its own Enter).
  table->installEventFilter(this);
  // F2 is the table's own edit key: it opens the Name cell's editor.
}

bool TorrentListActions::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses on the table widget itself are inspected. Keys sent to the rename editor go
  // to that editor and are never seen here.
  if (event->type() == QEvent::KeyPress && watched == window_.list_panel()->table()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only Return or Enter with no modifier is taken, and it is consumed so the table does not
    // handle it as well. Any other key, or Enter with Shift for example, passes on.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
      open_selected_file();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void TorrentListActions::open_selected_file() {
  const auto hashes = table_selection();
  // Opens a file only when exactly one row is selected and content paths are available.
  if (hashes.size() != 1 || !content_) return;
  const OpenOutcome outcome = content_->open_torrent_file(hashes.front());
  if (outcome.shown) {
    window_.show_message_box(outcome.warning ? QMessageBox::Warning : QMessageBox::Information, t(outcome.title_key),
                             t(outcome.text_key));
  }
}

void TorrentListActions::on_menu_requested(const QPoint& position) {
  QMenu* menu = build_menu(position);
  if (menu == nullptr) return;
  // The menu deletes itself once closed. `popup` returns at once, and the chosen action runs later
  // through its connection.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(window_.list_panel()->table()->viewport()->mapToGlobal(position));
}

QMenu* TorrentListActions::build_menu(const QPoint& position) {
  TorrentListPanel* panel = window_.list_panel();
  ActiveTableView* table = panel->table();
  const QModelIndex clicked = table->indexAt(position);
  // A click outside any row, or on a row with no info hash, opens no menu.
  if (!clicked.isValid()) return nullptr;
  const QModelIndex name_index = clicked.siblingAtColumn(COL_NAME);
  const std::string clicked_hash = name_index.data(TorrentTableModel::InfoHashRole).toString().toStdString();
  if (clicked_hash.empty()) return nullptr;
  std::vector<std::string> selected = table_selection();
  QItemSelectionModel* selection = table->selectionModel();
  // A right click inside a selection of several rows acts on all of them. Otherwise the clicked
  // row becomes the only selection. For example, with three rows selected, a right click on a
  // fourth row selects only that row and makes it the single target.
  if (selected.size() > 1 && selection->isRowSelected(clicked.row(), clicked.parent())) {
    targets_ = selected;
  } else {
    selection->select(clicked, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
    targets_ = {clicked_hash};
  }
  multi_ = targets_.size() > 1;
  std::vector<MenuTarget> states;
  TorrentTableModel* model = panel->model();
  for (const std::string& h : targets_) {
    const DisplayRow* row = model->row_at(model->row_of(h));
    // A target without a displayed row is judged with an empty status text.
    states.push_back(menu_target(h, services_.runtime, row != nullptr ? row->status.text : "", language_));
  }
  const MenuPlan plan = context_menu_plan(states);

  auto* menu = new QMenu(table);
  menu->setObjectName(QStringLiteral("torrentContextMenu"));
  // The lambdas capture a copy of this menu's targets, so a later menu that rewrites `targets_`
  // does not change what this menu acts on.
  const std::vector<std::string> targets = targets_;
  const std::string first = targets.front();
  // Entries this window cannot perform yet stay visible and disabled.
  const auto entry = [&](RowMenuEntry which, const std::string& key, auto&& handler, bool available = true) {
    QAction* action = menu->addAction(qs(t(key)));
    action->setObjectName(qs(key));
    action->setEnabled(plan.is_enabled(which) && available);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  entry(RowMenuEntry::pin, plan.pin_key, [this, first] {
    // Toggles the pin state of the first target only, based on its current state. Pins are saved
    // only when `set_pinned` reports a change.
    const bool pin = !services_.runtime.holds.is_pinned(first);
    if (services_.actions->set_pinned({first}, pin)) services_.settings.save_pins(services_.runtime.holds);
    window_.refresh();
  });
  menu->addSeparator();
  // Shows the message box only when the outcome asks for one, as a warning or as information.
  const auto open = [this](bool folder, const std::string& h) {
    if (!content_) return;
    const OpenOutcome outcome = folder ? content_->open_torrent_folder(h) : content_->open_torrent_file(h);
    if (outcome.shown) {
      window_.show_message_box(outcome.warning ? QMessageBox::Warning : QMessageBox::Information, t(outcome.title_key),
                               t(outcome.text_key));
    }
  };
  entry(RowMenuEntry::open_file, "ctx_open_file", [open, first] { open(false, first); }, content_ != nullptr);
  entry(RowMenuEntry::open_folder, "ctx_open_folder", [open, first] { open(true, first); }, content_ != nullptr);
  entry(RowMenuEntry::copy_magnet, "ctx_copy_magnet_url", [this, targets] { copy_magnets(targets); },
        content_ != nullptr);
  menu->addSeparator();
  // With several targets these act on the table's selection, as the left menu does.
  const auto acting = [this, targets] { return multi_ ? table_selection() : targets; };
  entry(RowMenuEntry::resume, "ctx_resume", [this, acting] { window_.resume_torrents(acting()); });
  entry(RowMenuEntry::pause, "ctx_pause", [this, acting] { window_.pause_torrents(acting()); });
  entry(RowMenuEntry::stop, "ctx_stop", [this, acting] { window_.stop_torrents(acting()); });
  entry(RowMenuEntry::queue, plan.queue_key, [this, first] { toggle_queue(first); });
  QAction* limits = entry(RowMenuEntry::limits, "ctx_limits", [this, targets] { prompt_limits(targets); });
  if (plan.limits_tinted) {
    // A tinted plan shows the limits entry in bold.
    QFont font = limits->font();
    font.setBold(true);
    limits->setFont(font);
  }
  // Reset applies 0/0 through the same path as the dialog.
  entry(RowMenuEntry::limits_reset, "ctx_limits_reset", [this, targets] { apply_limits(targets, 0, 0); });
  menu->addSeparator();
  entry(RowMenuEntry::remove, "ctx_remove", [this, acting] { window_.remove_torrents(acting()); });
  entry(RowMenuEntry::remove_files, "ctx_remove_files", [this, acting] { remove_with_files(acting()); });
  entry(RowMenuEntry::change_path, "ctx_change_path", [this, targets] { change_path(targets); },
        path_change_ != nullptr);
  entry(RowMenuEntry::show_path, "ctx_show_path", [this, targets] { show_paths(targets); });
  menu->addSeparator();
  entry(RowMenuEntry::properties, "ctx_properties",
        [this, first] {
          // Checked again at trigger time even though the entry is disabled when there is no
          // properties handler.
          if (properties_ != nullptr) properties_->open_properties(first);
        },
        properties_ != nullptr);
  entry(RowMenuEntry::scan, "ctx_scan",
        [this, targets] {
          // Scanning needs a scan starter and exactly one target. Its result is ignored here.
          if (scan_starter_ != nullptr && targets.size() == 1) {
            (void)scan_starter_->start_manual_scan(targets.front(), scan_display_name(targets.front()));
          }
        },
        scan_starter_ != nullptr && targets.size() == 1);
  return menu;
}

std::string TorrentListActions::scan_display_name(const std::string& info_hash) const {
  const TorrentStatus* status = services_.runtime._status_by_hash.find(info_hash);
  // A hash with no status is resolved from an empty name. Without a session, that empty name is
  // returned as it is.
  const std::string name = status != nullptr ? status->name : std::string();
  if (services_.session) return services_.session->_resolve_display_name(name, info_hash);
  return name;
}

void TorrentListActions::show_outcome(const ActionOutcome& outcome) {
  // Saves the pins first, then shows the limit-conflict notice, then shows any error in a warning
  // box. An outcome can trigger all three.
  if (outcome.pins_changed) services_.settings.save_pins(services_.runtime.holds);
  if (outcome.limits_conflict) {
    window_.show_notice(t_in(language_, "limits_conflict_banner_text",
                             {{"dl", std::to_string(outcome.limits_conflict->dl_kb)},
                              {"ul", std::to_string(outcome.limits_conflict->ul_kb)}}));
  }
  if (const auto text = outcome_error_text(outcome, language_)) {
    window_.show_message_box(QMessageBox::Warning, t("dialog_error"), *text);
  }
}

void TorrentListActions::remove_with_files(const std::vector<std::string>& hashes) {
  if (hashes.empty()) return;
  // An override confirmation, when set, replaces the message box. A refusal returns before any
  // removal or refresh.
  RemovalConfirmation& confirm = confirmation_override_ != nullptr ? *confirmation_override_ : *confirmation_;
  if (!confirm.confirm_remove_with_files(static_cast<int>(hashes.size()))) return;
  show_outcome(services_.actions->remove_with_files(hashes, wall_now()));
  window_.refresh();
}

void TorrentListActions::prompt_limits(const std::vector<std::string>& hashes) {
  // A global limit conflict shows its notice in place of the dialog, and nothing is changed.
  if (const auto conflict = global_limits_conflict(services_.config)) {
    ActionOutcome outcome;
    outcome.limits_conflict = conflict;
    show_outcome(outcome);
    return;
  }
  // A field is filled only when every target has the same stored value.
  std::optional<long long> dl;
  std::optional<long long> ul;
  bool first = true;
  bool same_dl = true;
  bool same_ul = true;
  for (const std::string& h : hashes) {
    long long d = 0;
    long long u = 0;
    if (const Json* entry = services_.runtime.session_entry(h)) {
      if (const auto it = entry->find("limits"); it != entry->end() && it->is_object()) {
        d = entry_integer(*it, "dl");
        u = entry_integer(*it, "ul");
      }
    }
    if (first) {
      dl = d;
      ul = u;
      first = false;
    } else {
      same_dl = same_dl && dl == d;
      same_ul = same_ul && ul == u;
    }
  }
  auto* dialog = new LimitsDialog(language_, same_dl ? dl : std::nullopt, same_ul ? ul : std::nullopt,
                                  window_.list_panel());
  // The dialog opens without blocking and deletes itself when closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The hashes are captured when the dialog opens. OK applies the fields to those torrents even if
  // the selection changes meanwhile.
  connect(dialog, &QDialog::accepted, this, [this, dialog, hashes] {
    apply_limits(hashes, dialog->download_kb(), dialog->upload_kb());
  });
  window_._attach_dialog(dialog);
  dialog->open();
}

void TorrentListActions::apply_limits(const std::vector<std::string>& hashes, long long dl_kb, long long ul_kb) {
  show_outcome(services_.actions->set_limits(hashes, dl_kb, ul_kb, services_.config));
  window_.refresh();
}

void TorrentListActions::rename(const std::string& info_hash, const std::string& text) {
  show_outcome(services_.actions->rename(info_hash, text));
  window_.refresh();
}

void TorrentListActions::toggle_queue(const std::string& info_hash) {
  const TorrentStatus* status = services_.runtime._status_by_hash.find(info_hash);
  // A complete torrent belongs to the seed queue. Any other torrent, including one with no status,
  // belongs to the download queue.
  const bool complete = status != nullptr && _is_status_complete(*status);
  const std::string kind = complete ? QUEUE_SEED : QUEUE_DOWNLOAD;
  const auto& queue = complete ? services_.runtime.holds.seed_queue() : services_.runtime.holds.download_queue();
  // A torrent already in its queue is removed from it, and the session state is updated.
  if (std::find(queue.begin(), queue.end(), info_hash) != queue.end()) {
    queue_._queue_remove_user_request(info_hash, kind);
    if (services_.session) services_.session->_update_session_state(info_hash);
    window_.refresh();
    return;
  }
  if (!complete) {
    // The download queue takes no byte target, so 0 is passed.
    add_to_queue(info_hash, kind, 0);
    return;
  }
  // The action is checked before the target is asked for.
  if (read_queue_finished_action(services_.config, QUEUE_SEED) == "unset") {
    window_.show_notice(t("queue_add_needs_action_seed"));
    return;
  }
  std::optional<std::int64_t> stored;
  // The dialog opens with the torrent's stored seed target, if any.
  if (const auto it = queue_seed_target(info_hash); it) stored = *it;
  auto* dialog = new SeedTargetDialog(language_, stored, window_.list_panel());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this,
          [this, dialog, info_hash] { add_to_queue(info_hash, QUEUE_SEED, dialog->target_bytes()); });
  window_._attach_dialog(dialog);
  dialog->open();
}

void TorrentListActions::add_to_queue(const std::string& info_hash, const std::string& kind,
                                      std::int64_t target_bytes) {
  const TorrentStatus* status = services_.runtime._status_by_hash.find(info_hash);
  // The status's uploaded total is used when positive. Otherwise the session entry's
  // `uploaded_total` is used, and 0 when neither has a value.
  std::int64_t uploaded = status != nullptr ? status->total_uploaded : 0;
  if (uploaded <= 0) {
    if (const Json* entry = services_.runtime.session_entry(info_hash)) uploaded = entry_integer(*entry, "uploaded_total");
  }
  const QueueAddResult result = queue_._queue_add_user_request(info_hash, kind, target_bytes, uploaded, requests_);
  // The window refreshes and the session state is updated only when the torrent was actually
  // added. A notice key is shown in either case.
  if (result.added && services_.session) services_.session->_update_session_state(info_hash);
  if (!result.notice_key.empty()) window_.show_notice(t(result.notice_key));
  if (result.added) window_.refresh();
}

std::optional<std::int64_t> TorrentListActions::queue_seed_target(const std::string& info_hash) const {
  // Gives no target without a session, or when the hash has no stored target.
  if (!services_.session) return std::nullopt;
  const auto& targets = services_.session->_seed_queue_targets_bytes();
  const auto it = targets.find(info_hash);
  if (it == targets.end()) return std::nullopt;
  return it->second;
}

// The folder the window would use for a torrent: the session entry's, the
// store's record, else the configured one (normalised).
std::string TorrentListActions::preferred_save_path(const std::string& info_hash) const {
  std::string saved;
  if (const Json* entry = services_.runtime.session_entry(info_hash)) saved = entry_text(*entry, "save_path");
  if (saved.empty() && services_.saved_paths) saved = services_.saved_paths->recorded_save_path(info_hash);
  if (saved.empty()) saved = services_.locations.save_path();
  // Gives an empty string when all three sources are empty. Otherwise the chosen path is
  // normalised.
  return saved.empty() ? std::string() : normalize_save_path(saved);
}

std::optional<std::string> TorrentListActions::engine_save_path(const std::string& info_hash) const {
  std::optional<std::string> core;
  (void)services_.engines->request([&](EngineInterface& engine) { core = engine.get_torrent_save_path(info_hash); });
  // A path that is empty or only whitespace counts as no engine path.
  if (!core || trim(*core).empty()) return std::nullopt;
  return normalize_save_path(*core);
}

void TorrentListActions::show_paths(const std::vector<std::string>& hashes) {
  std::vector<TorrentPaths> torrents;
  // Each target contributes the engine's current path and the window's preferred path. The report
  // shows the two side by side.
  for (const std::string& h : hashes) torrents.push_back({engine_save_path(h), preferred_save_path(h)});
  if (torrents.empty()) return;
  const FilePathsReport report = file_paths_report(torrents, language_);
  path_banner_->show_paths(report.text, report.copy_text);
}

void TorrentListActions::change_path(const std::vector<std::string>& hashes) {
  if (!path_change_) return;
  std::vector<std::string> targets;
  for (const std::string& h : hashes) {
    // Removes duplicates while keeping the order of first appearance.
    if (std::find(targets.begin(), targets.end(), h) == targets.end()) targets.push_back(h);
  }
  if (targets.empty()) return;
  TorrentTableModel* model = window_.list_panel()->model();
  std::vector<std::string> removed;
  for (const std::string& h : targets) {
    const DisplayRow* row = model->row_at(model->row_of(h));
    if (menu_target(h, services_.runtime, row != nullptr ? row->status.text : "", language_).removed) {
      removed.push_back(h);
    }
  }
  // Acts only when every target is a removed torrent. If none are removed, or only some, an
  // information box explains why and nothing moves.
  if (removed.size() != targets.size()) {
    window_.show_message_box(QMessageBox::Information, t("dialog_files"),
                             t(removed.empty() ? "path_change_none_removed" : "path_change_only_removed"));
    return;
  }
  // The folder dialog starts at the first target's engine path, else at its preferred path.
  std::string start = engine_save_path(removed.front()).value_or(preferred_save_path(removed.front()));
  FolderChooser& chooser = chooser_override_ != nullptr ? *chooser_override_ : *chooser_;
  const std::optional<std::string> chosen = chooser.choose_data_folder(start);
  // Cancelling the dialog, or picking a blank path, changes nothing.
  if (!chosen || trim(*chosen).empty()) return;
  // A chosen file means its folder; a missing folder is made.
  QFileInfo info(qs(*chosen));
  const std::string folder = normalize_save_path(info.isFile() ? info.absolutePath().toStdString() : *chosen);
  // A folder that cannot be created stops the change with a warning naming it.
  if (!QDir().mkpath(qs(folder))) {
    window_.show_message_box(QMessageBox::Warning, t("dialog_error"),
                             t_in(language_, "path_change_bad_folder", {{"path", folder}}));
    return;
  }
  const PathChangeOutcome outcome = path_change_->change(removed, folder, wall_now());
  // Successes and failures are reported separately. An outcome with both shows the notice and the
  // warning.
  if (outcome.changed > 0) {
    window_.refresh();
    window_.show_notice(path_change_notice(outcome, language_));
  }
  if (outcome.failed > 0) {
    window_.show_message_box(QMessageBox::Warning, t("dialog_error"), path_change_warning(outcome, language_));
  }
}

void TorrentListActions::copy_magnets(const std::vector<std::string>& hashes) {
  if (!content_) return;
  const std::vector<std::string> links = content_->magnet_urls_for_hashes(hashes);
  // If no link can be built, the clipboard is left alone and a failure notice is shown.
  if (links.empty()) {
    window_.show_notice(t("magnet_copy_failed"));
    return;
  }
  std::string text;
  // Joins the links with newlines and no trailing newline. Three links give "a\nb\nc", and the
  // notice reports a count of 3.
  for (const std::string& link : links) text += (text.empty() ? "" : "\n") + link;
  QGuiApplication::clipboard()->setText(qs(text));
  window_.show_notice(t_in(language_, "magnet_copied", {{"count", std::to_string(links.size())}}));
}

void TorrentListActions::pause_all() {
  services_.actions->pause_all();
  window_.refresh();
}

void TorrentListActions::exit_application() { window_._hard_exit_application(); }

void TorrentListActions::power_off() {
  // An override runner, when set, is used in place of the member runner.
  CommandRunner& runner = runner_override_ != nullptr ? *runner_override_ : runner_;
  std::string error;
  // A failure is logged and shown with the runner's error text. Success needs no message.
  if (!qm::power_off(runner, error)) {
    log_line("Queue completion shutdown failed: " + error);
    window_.show_notice(t_in(language_, "queue_power_off_failed", {{"error", error}}));
  }
}

void TorrentListActions::notify(const std::string& title, const std::string& text) {
  // Only the title is logged. The text goes to the window's notification center under the "queue"
  // tag.
  log_line("Queue notification: " + title);
  window_.notification_center().notify({title, text, true, false, "queue"});
}

}  // namespace qm
