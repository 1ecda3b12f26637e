#pragma once
// Which entries of the torrent list's row menu apply to the torrents it acts
// on, and which label the toggling entries take. The list builds the menu
// from this plan; tests drive it with plain records.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace qm {

struct ListRuntimeState;

// The menu's entries, in their order.
enum class RowMenuEntry : int {
  pin,
  open_file,
  open_folder,
  copy_magnet,
  resume,
  pause,
  stop,
  queue,
  limits,
  limits_reset,
  remove,
  remove_files,
  change_path,
  show_path,
  properties,
  scan,
  count
};
inline constexpr std::size_t ROW_MENU_ENTRY_COUNT = static_cast<std::size_t>(RowMenuEntry::count);

// What the menu needs to know of one torrent it acts on.
struct MenuTarget {
  bool pinned = false;
  bool complete = false;
  // Missing marks or files, the removal mark, or a State cell reading "Removed".
  bool removed = false;
  bool has_limits = false;
  bool in_download_queue = false;
  bool in_seed_queue = false;
};

struct MenuPlan {
  std::array<bool, ROW_MENU_ENTRY_COUNT> enabled{};
  bool multi = false;          // several torrents
  bool limits_tinted = false;  // a target has limits
  std::string pin_key;         // ctx_pin or ctx_unpin
  std::string queue_key;       // add to / remove from the download or seed queue
  [[nodiscard]] bool is_enabled(RowMenuEntry entry) const { return enabled[static_cast<std::size_t>(entry)]; }
};

// The plan for these targets (the first one names the toggles); without
// targets every entry is disabled.
[[nodiscard]] MenuPlan context_menu_plan(const std::vector<MenuTarget>& targets);

// One torrent as the menu sees it; `state_text` is what its State cell
// shows, compared with the "Removed" text of `language`.
[[nodiscard]] MenuTarget menu_target(const std::string& info_hash, const ListRuntimeState& runtime,
                                     const std::string& state_text, const std::string& language);

// Whether a session entry carries a per-torrent limit above 0.
[[nodiscard]] bool entry_has_limits(const ListRuntimeState& runtime, const std::string& info_hash);

}  // namespace qm
