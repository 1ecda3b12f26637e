/*
 * Carries out the opener's requests in the main window: dialogs, message boxes, the added-torrent
 * notification and bookkeeping after an add. The language is read from the window's config on
 * every call, so a language change shows in the next box. All boxes go through
 * MainWindow::show_message_box and are titled from translation keys. Telemetry is optional; a null
 * service only skips the tracker counting.
 */
#include "ui/window/open_target_prompts.h"

#include "session/persistence/session_entry.h"
#include "session/telemetry/telemetry_service.h"
#include "ui/notifications/notifications_feature.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QMessageBox>
#include <QPushButton>

namespace qm {

std::string OpenTargetPrompts::language() const { return get_language(window_.config()); }

void OpenTargetPrompts::bring_to_front() { window_._ensure_window_visible(false); }

// A modal two-button question; true only when the merge button was the one clicked, so Cancel or
// closing the box both give false.
bool OpenTargetPrompts::ask_merge() {
  QMessageBox question(QMessageBox::Question, qs(t_in(language(), "duplicate_title")),
                       qs(t_in(language(), "duplicate_text")), QMessageBox::NoButton, &window_);
  QPushButton* merge = question.addButton(qs(t_in(language(), "duplicate_add_existing")), QMessageBox::AcceptRole);
  question.addButton(qs(t_in(language(), "dialog_cancel")), QMessageBox::RejectRole);
  // Enter picks merge.
  question.setDefaultButton(merge);
  question.exec();
  return question.clickedButton() == merge;
}

void OpenTargetPrompts::inform(const std::string& key, const std::vector<std::pair<std::string, std::string>>& args) {
  // Every informational message reuses the duplicate title, whatever `key` is.
  window_.show_message_box(QMessageBox::Information, t_in(language(), "duplicate_title"), t_in(language(), key, args));
}

// Shown the same way as warn_error().
void OpenTargetPrompts::warn(const std::string& text) { warn_error(text); }

void OpenTargetPrompts::trackers_changed(const std::string& /*info_hash*/) {
  // No view caches trackers yet; the next tick shows the merged list.
}

void OpenTargetPrompts::warn_error(const std::string& text) {
  window_.show_message_box(QMessageBox::Warning, t_in(language(), "dialog_error"), text);
}

void OpenTargetPrompts::critical_error(const std::string& text) {
  window_.show_message_box(QMessageBox::Critical, t_in(language(), "dialog_error"), text);
}

void OpenTargetPrompts::notify_added(const std::string& name) {
  window_.notification_center().notify_added_torrent(name);
}

void OpenTargetPrompts::torrent_added(const std::string& info_hash) {
  // Its trackers count in this run's usage.
  if (const Json* entry = window_.runtime().session_entry(info_hash); entry != nullptr && telemetry_ != nullptr) {
    if (const auto trackers = entry->find("trackers"); trackers != entry->end()) {
      telemetry_->_record_session_tracker_usage(normalize_tracker_list(*trackers));
    }
  }
  // Runs whether or not anything was counted.
  window_.torrent_added();
}

}  // namespace qm
