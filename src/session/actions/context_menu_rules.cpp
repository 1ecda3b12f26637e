/*
 * Turns the torrents a row menu acts on into a MenuPlan. menu_target reads one torrent's pin,
 * completion, removal, limit and queue marks from ListRuntimeState. context_menu_plan enables
 * every entry, then disables entries for several targets, for removed targets and for missing
 * limits; the first target alone picks the pin and queue labels.
 */
#include "session/actions/context_menu_rules.h"

#include "session/list/torrent_presentation.h"
#include "session/list_runtime_state.h"
#include "utils/i18n.h"

#include <QString>

#include <algorithm>

namespace qm {

namespace {

void disable(MenuPlan& plan, std::initializer_list<RowMenuEntry> entries) {
  // The enum values index plan.enabled directly, so RowMenuEntry and the array size must stay in
  // step.
  for (RowMenuEntry entry : entries) plan.enabled[static_cast<std::size_t>(entry)] = false;
}

bool contains(const std::vector<std::string>& list, const std::string& h) {
  return std::find(list.begin(), list.end(), h) != list.end();
}

// The State cell's text equals "Removed" in the interface language, any case.
bool reads_removed(const std::string& state_text, const std::string& language) {
  if (state_text.empty()) return false;
  // The cell is trimmed and compared without regard to case against the catalog's status_removed
  // text for this language.
  return QString::fromStdString(state_text).trimmed().compare(QString::fromStdString(t_in(language, "status_removed")),
                                                              Qt::CaseInsensitive) == 0;
}

}  // namespace

MenuPlan context_menu_plan(const std::vector<MenuTarget>& targets) {
  MenuPlan plan;
  // The value-initialised array is all false, which is how an empty target list disables every
  // entry.
  if (targets.empty()) return plan;
  plan.enabled.fill(true);
  const MenuTarget& first = targets.front();
  plan.multi = targets.size() > 1;
  plan.pin_key = first.pinned ? "ctx_unpin" : "ctx_pin";
  // The label follows the first target only: a complete torrent toggles the seed queue, an
  // incomplete one the download queue.
  if (first.complete) {
    plan.queue_key = first.in_seed_queue ? "ctx_queue_seed_remove" : "ctx_queue_seed_add";
  } else {
    plan.queue_key = first.in_download_queue ? "ctx_queue_download_remove" : "ctx_queue_download_add";
  }
  const bool any_removed = std::any_of(targets.begin(), targets.end(), [](const MenuTarget& t) { return t.removed; });
  const bool all_removed = std::all_of(targets.begin(), targets.end(), [](const MenuTarget& t) { return t.removed; });
  plan.limits_tinted = std::any_of(targets.begin(), targets.end(), [](const MenuTarget& t) { return t.has_limits; });
  if (plan.multi) {
    disable(plan, {RowMenuEntry::pin, RowMenuEntry::open_file, RowMenuEntry::open_folder, RowMenuEntry::queue,
                   RowMenuEntry::properties, RowMenuEntry::scan});
  }
  if (any_removed) {
    disable(plan, {RowMenuEntry::pin, RowMenuEntry::open_file, RowMenuEntry::open_folder, RowMenuEntry::pause, RowMenuEntry::stop,
                   RowMenuEntry::queue, RowMenuEntry::limits, RowMenuEntry::limits_reset, RowMenuEntry::remove_files,
                   RowMenuEntry::properties, RowMenuEntry::scan});
  }
  if (!plan.limits_tinted) disable(plan, {RowMenuEntry::limits_reset});
  // change_path needs every target removed: one removed and one listed torrent disables it, while
  // a single removed target keeps it.
  if (!all_removed) disable(plan, {RowMenuEntry::change_path});
  return plan;
}

bool entry_has_limits(const ListRuntimeState& runtime, const std::string& info_hash) {
  const Json* entry = runtime.session_entry(info_hash);
  if (entry == nullptr) return false;
  const auto it = entry->find("limits");
  if (it == entry->end() || !it->is_object()) return false;
  for (const char* key : {"dl", "ul"}) {
    const auto value = it->find(key);
    // Only a number above 0 counts; a string, 0 or a negative value reads as no limit.
    if (value != it->end() && value->is_number() && value->get<double>() > 0) return true;
  }
  return false;
}

MenuTarget menu_target(const std::string& info_hash, const ListRuntimeState& runtime, const std::string& state_text,
                       const std::string& language) {
  MenuTarget target;
  target.pinned = runtime.holds.is_pinned(info_hash);
  const TorrentStatus* status = runtime._status_by_hash.find(info_hash);
  // A torrent with no status reads as incomplete, so its menu offers the download-queue toggle.
  target.complete = status != nullptr && _is_status_complete(*status);
  target.removed = runtime.is_missing(info_hash) || runtime._removed_rows.count(info_hash) != 0 ||
                   reads_removed(state_text, language);
  target.has_limits = entry_has_limits(runtime, info_hash);
  target.in_download_queue = contains(runtime.holds.download_queue(), info_hash);
  target.in_seed_queue = contains(runtime.holds.seed_queue(), info_hash);
  return target;
}

}  // namespace qm
