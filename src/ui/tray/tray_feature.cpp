/*
 * Connects the tray menu to the window's services. The constructor inserts the download manager's
 * scheduler step into the refresh tick, registers this object as the tray's menu state, and
 * answers each menu signal. Pause and resume go through the torrent actions and are followed by a
 * window refresh; a chosen limit is stored through the manager and the tray menu is then
 * refreshed. total_rates and checked_limit are what the tray reads for its rates and its checked
 * preset.
 */
#include "ui/tray/tray_feature.h"

#include "session/window_services.h"
#include "ui/window/main_window.h"
#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

#include <QDesktopServices>
#include <QUrl>

namespace qm {

TrayFeature::TrayFeature(MainWindow& window, WindowServices& services, TrayController& tray, const LocalClock& clock)
    : QObject(&window),
      window_(window),
      services_(services),
      tray_(tray),
      manager_(services.config, services.settings, *services.engines, clock),
      step_(manager_) {
  // Step 2 of the tick: after the disk-cache maintenance, before the snapshot's use.
  window.tick().insert_step_after("cache_maintenance", RefreshTick::Phase::snapshot, step_);
  tray_.set_state(this);
  connect(&tray_, &TrayController::pause_all_requested, this, [this] {
    services_.actions->pause_all();
    window_.refresh();
  });
  connect(&tray_, &TrayController::resume_all_requested, this, [this] {
    (void)services_.actions->resume_all();
    window_.refresh();
  });
  connect(&tray_, &TrayController::limit_chosen, this, [this](LimitKind kind, int value) {
    manager_._set_limit_from_tray(kind, value);
    tray_._refresh_tray_menu();
  });
  connect(&tray_, &TrayController::settings_requested, this, [this] {
    // The window is made visible before the settings page is shown.
    window_._ensure_window_visible(false);
    window_.show_page("settings");
  });
  connect(&tray_, &TrayController::about_requested, this, [this] {
    // The About text is shown as the banner in the current language, with the app title filled in
    // as the name.
    window_._ensure_window_visible(false);
    const std::string language = get_language(services_.config);
    window_._show_settings_saved_banner(t_in(language, "menu_about_text", {{"name", t_in(language, "app_title")}}));
  });
  connect(&tray_, &TrayController::forum_requested, this, [] {
    // A failed open is only logged.
    if (!QDesktopServices::openUrl(QUrl(qs(service_base() + "/forum")))) log_line("Forum page could not be opened");
  });
}

std::pair<double, double> TrayFeature::total_rates() {
  double down = 0.0;
  double up = 0.0;
  // Any exception from the engine is logged and the sums reached so far are returned, so the tray
  // gets zeros or partial totals rather than an error.
  try {
    for (const TorrentStatus& status : services_.engines->engine().get_status_snapshot()) {
      down += static_cast<double>(status.download_rate);
      up += static_cast<double>(status.upload_rate);
    }
  } catch (const std::exception& e) {
    log_line(std::string("Tray totals failed: ") + e.what());
  }
  return {down, up};
}

// The checked preset is read from the config on each call.
std::optional<int> TrayFeature::checked_limit(LimitKind kind) const { return checked_preset(services_.config, kind); }

}  // namespace qm
