/*
 * Remembers two selections of info hashes: the last non-empty user selection, and the selection
 * taken at a button press together with its time. targets falls back from the live selection to
 * the recent press-time one, then the current row, then the last user selection, dropping
 * remembered hashes the table no longer lists.
 */
#include "session/actions/action_selection.h"

#include <algorithm>

namespace qm {

namespace {

std::vector<std::string> still_listed(const std::vector<std::string>& hashes, const std::vector<std::string>& listed) {
  std::vector<std::string> out;
  for (const std::string& h : hashes) {
    if (std::find(listed.begin(), listed.end(), h) != listed.end()) out.push_back(h);
  }
  return out;
}

}  // namespace

void ActionSelection::user_selected(const std::vector<std::string>& selected) {
  if (!selected.empty()) last_selected_ = selected;
}

void ActionSelection::pressed(const std::vector<std::string>& selected, double now) {
  // A press with nothing selected stores last_selected_ as the action selection.
  action_selection_ = selected.empty() ? last_selected_ : selected;
  action_selection_ts_ = now;
  clear_blocked_until_ = now + CLEAR_BLOCK_SEC;
}

std::vector<std::string> ActionSelection::targets(const std::vector<std::string>& selected,
                                                  const std::optional<std::string>& current,
                                                  const std::vector<std::string>& listed, double now) {
  if (!selected.empty()) {
    action_selection_ = selected;
    action_selection_ts_ = now;
    return selected;
  }
  // Example: after a press at 10.0, targets at 11.2 still uses the remembered selection; at 11.3
  // it moves on to the current row.
  if (!action_selection_.empty() && now - action_selection_ts_ <= MEMORY_SEC) {
    std::vector<std::string> kept = still_listed(action_selection_, listed);
    if (!kept.empty()) return kept;
  }
  if (current && !current->empty() && std::find(listed.begin(), listed.end(), *current) != listed.end()) {
    return {*current};
  }
  return still_listed(last_selected_, listed);
}

}  // namespace qm
