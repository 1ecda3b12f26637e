#pragma once
// Which torrents a button or menu entry means. The press on a button comes
// before its action, and a click elsewhere may clear the table's selection
// in between; the press therefore remembers the selection (for 1.2 s) and
// blocks selection clearing for 450 ms. Torrents are named by info hash,
// so a re-sort between press and action does not shift the targets.
#include <optional>
#include <string>
#include <vector>

namespace qm {

class ActionSelection final {
 public:
  static constexpr double MEMORY_SEC = 1.2;
  static constexpr double CLEAR_BLOCK_SEC = 0.45;

  // The user changed the table's selection (an empty one is not remembered).
  void user_selected(const std::vector<std::string>& selected);
  // A button or menu entry was pressed: remembers the selection, or the
  // last user selection when nothing is selected, and blocks clearing.
  void pressed(const std::vector<std::string>& selected, double now);
  [[nodiscard]] bool clear_blocked(double now) const { return now < clear_blocked_until_; }

  // The first non-empty of: the selection now (remembered with the time);
  // the remembered action selection at most 1.2 s old; the current row; the
  // last user selection. `listed` is every torrent the table shows now;
  // remembered torrents no longer listed are dropped.
  std::vector<std::string> targets(const std::vector<std::string>& selected,
                                   const std::optional<std::string>& current,
                                   const std::vector<std::string>& listed, double now);

 private:
  std::vector<std::string> action_selection_;
  double action_selection_ts_ = 0.0;
  std::vector<std::string> last_selected_;
  double clear_blocked_until_ = 0.0;
};

}  // namespace qm
