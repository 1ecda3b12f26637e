/*
 * Opens one properties dialog at a time for a torrent and wires it to the window. The constructor
 * registers this object as the list actions' properties opener and gives the window the swarm
 * counts, which read the properties source's cache. open_properties closes any dialog still open
 * and builds hooks that send re-announce and cool-down queries to the list actions' tracker
 * refresh with the wall clock. The dialog deletes itself on close, so the guarded pointer goes
 * null and the next open has nothing to close.
 */
#include "ui/properties/properties_feature.h"

#include "session/window_services.h"
#include "ui/properties/properties_dialog.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"

#include <chrono>

namespace qm {

namespace {

// Seconds since the epoch as a double with the fraction kept; the same clock serves as the
// dialog's now and as the re-announce timestamp.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

PropertiesFeature::PropertiesFeature(MainWindow& window, WindowServices& services, TorrentListActions& actions)
    : QObject(&actions),
      window_(window),
      services_(services),
      actions_(actions),
      source_(*services.engines, services.runtime, services.config, get_language(services.config)),
      counts_(*services.engines, source_.cache(), wall_seconds) {
  actions_.set_properties_opener(this);
  window_.set_swarm_counts(&counts_);
}

// A child of the list actions: it goes with them, so their pointer to it never dangles.
PropertiesFeature::~PropertiesFeature() = default;

void PropertiesFeature::open_properties(const std::string& info_hash) {
  // With WA_DeleteOnClose the previous dialog is closed and then deleted, and dialog_ becomes
  // null.
  if (dialog_) dialog_->close();
  std::string title;
  // The title stays empty when the hash has no status entry.
  if (const TorrentStatus* status = services_.runtime._status_by_hash.find(info_hash)) title = status->name;
  TorrentPropertiesDialog::Hooks hooks;
  // The hash is captured by value, so each hook keeps addressing this torrent for as long as the
  // dialog lives.
  hooks.refresh_trackers = [this, info_hash] {
    actions_.tracker_refresh().refresh_trackers_for_hash(info_hash, wall_seconds());
  };
  hooks.cooldown_left = [this, info_hash] {
    return actions_.tracker_refresh()._trackers_refresh_cooldown_left_sec({info_hash}, wall_seconds());
  };
  hooks.now = wall_seconds;
  auto* dialog = new TorrentPropertiesDialog(source_, info_hash, title, services_.session.get(), std::move(hooks),
                                             &window_);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog_ = dialog;
  // The language is read once here, so the warning title uses the language in force when the
  // dialog was opened.
  const std::string language = get_language(services_.config);
  connect(dialog, &TorrentPropertiesDialog::apply_failed, this, [this, language](const QString& text) {
    window_.show_message_box(QMessageBox::Warning, t_in(language, "dialog_error"), text.toStdString());
  });
  // After OK the window refreshes so applied edits show in the list.
  connect(dialog, &QDialog::accepted, this, [this] { window_.refresh(); });
  window_._attach_dialog(dialog);
  dialog->open();
}

}  // namespace qm
