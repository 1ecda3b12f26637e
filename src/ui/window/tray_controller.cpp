/*
 * Builds the tray icon and its context menu and turns tray clicks and menu choices into signals.
 * The constructor lays out the menu once; _refresh_tray_menu rewrites texts, totals, checked
 * presets and enabled states from the TrayMenuState each time the menu is about to show. Clicks go
 * through TrayActivation, which says whether to do nothing, show, toggle now or toggle after a
 * delay; a delayed toggle carries a token so TrayActivation can drop it if something happened in
 * between. The icon is shown only while available() is true and never again after hide().
 */
#include "ui/window/tray_controller.h"

#include "utils/format.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <chrono>

namespace qm {

namespace {

// Dynamic properties put on each preset action; preset_action() and the refresh look presets up by
// the value property.
const char* const KIND_PROPERTY = "quillmere_limit_kind";
const char* const VALUE_PROPERTY = "quillmere_limit_value";

// Monotonic seconds, so clock changes do not disturb click timing.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Passed to TrayActivation, which judges whether a click came with the right button down.
bool right_button_held() { return (QGuiApplication::mouseButtons() & Qt::RightButton) != 0; }

}  // namespace

TrayController::TrayController(QWidget* window, const std::string& language)
    : QObject(window), window_(window), language_(language), activation_(steady_seconds()) {
  icon_ = new QSystemTrayIcon(this);
  QIcon image = window_->windowIcon();
  // Falls back to the application icon, since a tray icon without an image may not show.
  if (image.isNull()) image = QApplication::windowIcon();
  icon_->setIcon(image);
  icon_->setToolTip(window_->windowTitle());
  // Parented to the window, not to this controller.
  menu_ = new QMenu(window_);
  // A disabled line holding only text; its figures are filled in by the refresh.
  totals_ = menu_->addAction(QString());
  totals_->setEnabled(false);
  menu_->addSeparator();
  toggle_ = menu_->addAction(qs(t_in(language_, "tray_hide")));
  connect(toggle_, &QAction::triggered, this, &TrayController::toggle_requested);
  pause_all_ = menu_->addAction(qs(t_in(language_, "tray_pause_all")));
  connect(pause_all_, &QAction::triggered, this, &TrayController::pause_all_requested);
  resume_all_ = menu_->addAction(qs(t_in(language_, "tray_resume_all")));
  connect(resume_all_, &QAction::triggered, this, &TrayController::resume_all_requested);
  menu_->addSeparator();
  download_menu_ = add_limit_menu("tray_limit_download", LimitKind::download);
  upload_menu_ = add_limit_menu("tray_limit_upload", LimitKind::upload);
  menu_->addSeparator();
  settings_ = menu_->addAction(qs(t_in(language_, "action_settings")));
  connect(settings_, &QAction::triggered, this, &TrayController::settings_requested);
  about_ = menu_->addAction(qs(t_in(language_, "menu_about")));
  connect(about_, &QAction::triggered, this, &TrayController::about_requested);
  forum_ = menu_->addAction(qs(t_in(language_, "tray_forum")));
  connect(forum_, &QAction::triggered, this, &TrayController::forum_requested);
  menu_->addSeparator();
  quit_ = menu_->addAction(qs(t_in(language_, "tray_quit")));
  connect(quit_, &QAction::triggered, this, &TrayController::quit_requested);
  // Refreshing just before every opening keeps the totals and checks current without a timer.
  connect(menu_, &QMenu::aboutToShow, this, &TrayController::_refresh_tray_menu);
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    const double now = steady_seconds();
    if (reason == QSystemTrayIcon::Context) {
      // A context request only lets TrayActivation note its time; Qt opens the menu.
      activation_.context_request(now);
      return;
    }
    // Other reasons, such as a middle click, are ignored.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    switch (activation_.click(now, reason == QSystemTrayIcon::DoubleClick, menu_->isVisible(), right_button_held())) {
      case TrayActivation::Action::none:
        return;
      case TrayActivation::Action::show:
        emit show_requested();
        return;
      case TrayActivation::Action::toggle_now:
        emit toggle_requested();
        return;
      case TrayActivation::Action::toggle_later: {
        const int token = activation_.pending_token();
        // The token captured now is checked when the timer fires; take_pending() gets the menu and
        // right-button state as they are then.
        QTimer::singleShot(TrayActivation::SINGLE_CLICK_DELAY_MS, this, [this, token] {
          if (activation_.take_pending(token, menu_->isVisible(), right_button_held())) emit toggle_requested();
        });
        return;
      }
    }
  });
  // Fills the texts before any opening; with no state set yet the totals read zero.
  _refresh_tray_menu();
  show_when_available();
}

QMenu* TrayController::add_limit_menu(const char* title_key, LimitKind kind) {
  QMenu* submenu = menu_->addMenu(qs(t_in(language_, title_key)));
  auto* group = new QActionGroup(submenu);
  // Exclusive but allowed to have none checked: a configured value that is
  // not a preset checks nothing.
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int value : LIMIT_PRESETS_KB) {
    // A preset of 0 is labelled unlimited; any other value is passed as `n` into the value text.
    const std::string text = value == 0 ? t_in(language_, "tray_limit_unlimited")
                                        : t_in(language_, "tray_limit_value", {{"n", std::to_string(value)}});
    QAction* preset = submenu->addAction(qs(text));
    preset->setCheckable(true);
    preset->setProperty(KIND_PROPERTY, static_cast<int>(kind));
    preset->setProperty(VALUE_PROPERTY, value);
    group->addAction(preset);
    // The lambda captures kind and value, so handling the choice needs no property lookup.
    connect(preset, &QAction::triggered, this, [this, kind, value] { emit limit_chosen(kind, value); });
  }
  return submenu;
}

void TrayController::_refresh_tray_menu() {
  // A minimized window counts as hidden, so the item then reads Show.
  const bool shown = window_->isVisible() && !window_->isMinimized();
  toggle_->setText(qs(t_in(language_, shown ? "tray_hide" : "tray_show")));
  double down = 0.0;
  double up = 0.0;
  if (state_ != nullptr) std::tie(down, up) = state_->total_rates();
  totals_->setText(qs(t_in(language_, "header_down") + ": " + format_rate_compact(down, language_) + "    " +
                      t_in(language_, "header_up") + ": " + format_rate_compact(up, language_)));
  for (QMenu* submenu : {download_menu_, upload_menu_}) {
    const LimitKind kind = submenu == download_menu_ ? LimitKind::download : LimitKind::upload;
    // Presets are matched by value within each submenu; with no state or no limit, every preset is
    // unchecked.
    const std::optional<int> checked = state_ != nullptr ? state_->checked_limit(kind) : std::nullopt;
    for (QAction* preset : submenu->actions()) {
      preset->setChecked(checked && preset->property(VALUE_PROPERTY).toInt() == *checked);
    }
  }
  // Show/Hide and Quit are left out of this list, so they stay usable during an import.
  for (QAction* locked : {pause_all_, resume_all_, settings_, about_, forum_}) locked->setEnabled(!import_running_);
  download_menu_->menuAction()->setEnabled(!import_running_);
  upload_menu_->menuAction()->setEnabled(!import_running_);
}

void TrayController::set_import_running(bool running) {
  // An unchanged flag skips the refresh.
  if (import_running_ == running) return;
  import_running_ = running;
  _refresh_tray_menu();
}

// Null when `value` is not among the presets.
QAction* TrayController::preset_action(LimitKind kind, int value) const {
  for (QAction* preset : (kind == LimitKind::download ? download_menu_ : upload_menu_)->actions()) {
    if (preset->property(VALUE_PROPERTY).toInt() == value) return preset;
  }
  return nullptr;
}

// The keys are the translation keys used for the texts, plus tray_totals and tray_toggle; an
// unknown key gives null.
QAction* TrayController::action(const std::string& key) const {
  if (key == "tray_totals") return totals_;
  if (key == "tray_toggle") return toggle_;
  if (key == "tray_pause_all") return pause_all_;
  if (key == "tray_resume_all") return resume_all_;
  if (key == "tray_limit_download") return download_menu_->menuAction();
  if (key == "tray_limit_upload") return upload_menu_->menuAction();
  if (key == "action_settings") return settings_;
  if (key == "menu_about") return about_;
  if (key == "tray_forum") return forum_;
  if (key == "tray_quit") return quit_;
  return nullptr;
}

void TrayController::set_probe(std::function<bool()> probe) {
  probe_ = std::move(probe);
  // A new probe is asked at once, so the icon can appear straight away.
  show_when_available();
}

bool TrayController::available() const { return probe_ ? probe_() : QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayController::show_when_available() {
  // hide() is final: once it has run, nothing shows the icon again.
  if (hidden_for_good_ || icon_->isVisible()) return;
  if (available()) icon_->show();
}

void TrayController::hide() {
  hidden_for_good_ = true;
  icon_->hide();
}

}  // namespace qm
