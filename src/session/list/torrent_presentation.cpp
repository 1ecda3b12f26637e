/*
 * Decides how each torrent is presented: its status text and colors, its filter category and its
 * sort rank, each from the engine status combined with the runtime state's holds, queues, scans
 * and marks. The three decisions test these conditions in different orders, so changing one
 * precedence does not change the others. sort_statuses builds its keys once from status_rank and
 * fold_case, and row_in_scope and row_visible apply the category bar and name search to rows.
 */
#include "session/list/torrent_presentation.h"

#include "session/engine_error_text.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace qm {

namespace {

// Holds one value for the light theme and one for the dark; pick chooses by the theme flag.
struct ColorPair {
  std::uint32_t light = 0;
  std::uint32_t dark = 0;
  [[nodiscard]] std::uint32_t pick(bool dark_theme) const { return dark_theme ? dark : light; }
};

struct StatusColors {
  ColorPair foreground;
  ColorPair background;
};

// Each entry is a foreground pair followed by a background pair, each pair light then dark.
constexpr StatusColors CHECKING_COLORS{{0x0B3A7A, 0xCFE6FF}, {0xDCEBFF, 0x1B2A3D}};
constexpr ColorPair REMOVED_BACKGROUND{0xFF5C5C, 0x5A1A1A};
constexpr ColorPair REMOVED_TEXT_PLAIN{0xC62828, 0xFF8A8A};
constexpr StatusColors BLOCKED_COLORS{{0xFFFFFF, 0xFFE3E3}, {0xC62828, 0x5A1A1A}};
constexpr StatusColors STOPPED_COLORS{{0x1F2937, 0xE6E9F5}, {0xE5E7EB, 0x2B2F3A}};
constexpr StatusColors PAUSED_COLORS{{0x7A4B00, 0xFBE4A4}, {0xFFF1CC, 0x3A2B10}};
constexpr StatusColors WARNED_COLORS{{0x7A4B00, 0xFFE3A8}, {0xFFF1CC, 0x3B2A12}};
constexpr StatusColors DOWNLOAD_QUEUE_COLORS{{0x6B4700, 0xFFE3A8}, {0xFFF1D6, 0x3B2A12}};
constexpr StatusColors SEED_QUEUE_COLORS{{0x0B4E6D, 0xBEEBFF}, {0xDDF5FF, 0x163244}};
constexpr StatusColors WAITING_COLORS{{0x3B4252, 0xC5CBD6}, {0xEEF0F4, 0x2A2F3A}};
constexpr StatusColors SEEDING_COLORS{{0x4B2FA8, 0xD8C9FF}, {0xEFE7FF, 0x2A1E45}};
constexpr StatusColors DOWNLOADING_COLORS{{0x0F6B5A, 0xBFF4EA}, {0xD9FBF3, 0x12342E}};

StatusDisplay make(std::string text, const StatusColors& colors, bool dark) {
  return {std::move(text), colors.foreground.pick(dark), colors.background.pick(dark)};
}

bool contains(const HashSet& set, const std::string& h) { return set.count(h) != 0; }

// A missing hash and a position of 0 or less both mean not queued: {h:3} gives 3, {h:0} gives
// nullopt.
std::optional<int> position_in(const std::unordered_map<std::string, int>& positions, const std::string& h) {
  const auto it = positions.find(h);
  if (it == positions.end() || it->second <= 0) return std::nullopt;
  return it->second;
}

// One-based place by linear search: the third entry gives 3.
std::optional<int> place_in(const std::vector<std::string>& queue, const std::string& h) {
  const auto it = std::find(queue.begin(), queue.end(), h);
  if (it == queue.end()) return std::nullopt;
  return static_cast<int>(it - queue.begin()) + 1;
}


// An engine check counts as a recheck only when the runtime state tracks it.
bool in_recheck_while_checking(const TorrentStatus& status, const ListRuntimeState& runtime) {
  return status.checking && contains(runtime._recheck_tracked, status.info_hash);
}

bool has_storage_error(const TorrentStatus& status) { return !status.error.empty(); }

// Any mark counts here, whatever time it carries.
bool removal_marked(const ListRuntimeState& runtime, const std::string& h) {
  return runtime._removed_rows.count(h) != 0;
}

}  // namespace

std::string_view category_key(StatusCategory category) {
  switch (category) {
    case StatusCategory::all: return "all";
    case StatusCategory::downloading: return "downloading";
    case StatusCategory::seeding: return "seeding";
    case StatusCategory::paused: return "paused";
    case StatusCategory::checking: return "checking";
    case StatusCategory::waiting: return "waiting";
    case StatusCategory::stopped: return "stopped";
    case StatusCategory::removed: return "removed";
  }
  // Reached only for a value outside the enumerators.
  return "all";
}

// Inverse of category_key by scanning ALL_STATUS_CATEGORIES; an unknown key gives nullopt.
std::optional<StatusCategory> category_from_key(std::string_view key) {
  for (const StatusCategory category : ALL_STATUS_CATEGORIES) {
    if (category_key(category) == key) return category;
  }
  return std::nullopt;
}

std::string category_label(StatusCategory category, std::string_view language) {
  switch (category) {
    case StatusCategory::all: return t_in(language, "filter_all");
    case StatusCategory::downloading: return t_in(language, "filter_downloading");
    case StatusCategory::seeding: return t_in(language, "filter_seeding");
    case StatusCategory::paused: return t_in(language, "filter_paused");
    case StatusCategory::checking: return t_in(language, "filter_checking");
    case StatusCategory::waiting: return t_in(language, "filter_waiting");
    case StatusCategory::stopped: return t_in(language, "filter_stopped");
    case StatusCategory::removed: return t_in(language, "filter_removed");
  }
  return {};
}


bool _is_status_complete(const TorrentStatus& status) {
  return normalize_progress(status.progress) >= 1.0 || status.is_seed;
}

// Values over 1 up to 100 are read as percents: 0.5 stays 0.5, 50 gives 0.5, 150 gives 1.0, NaN
// gives 0 and -3 gives 0.
double normalize_progress(double value) {
  if (!std::isfinite(value)) return 0.0;
  if (value > 100.0) return 1.0;
  if (value > 1.0) value /= 100.0;
  return std::clamp(value, 0.0, 1.0);
}

// The first matching test wins: path-change recheck, removed or missing, storage error, scan
// running, scan blocked, tracked recheck, user stop, user pause, engine check, scan warning, queue
// positions, queue hold, then seeding or downloading.
StatusDisplay status_display(const TorrentStatus& status, const ListRuntimeState& runtime,
                             const PresentationStyle& style) {
  const std::string& h = status.info_hash;
  const bool dark = style.dark;
  const std::string& lang = style.language;

  if (runtime._path_change_recheck_pending.count(h) != 0) {
    return make(t_in(lang, "status_checking"), CHECKING_COLORS, dark);
  }
  if (runtime.has_missing_mark(h) || contains(runtime._missing_files, h) || removal_marked(runtime, h)) {
    // With badges the text color is the same in both themes; without them it follows the theme.
    const std::uint32_t foreground = style.badges ? 0xFFFFFF : REMOVED_TEXT_PLAIN.pick(dark);
    return {t_in(lang, "status_removed"), foreground, REMOVED_BACKGROUND.pick(dark)};
  }
  // A storage failure: the engine holds the torrent until the user starts it
  // again, and the row says why.
  if (has_storage_error(status)) {
    const std::string reason = torrent_error_reason(status.error, lang);
    return make(t_in(lang, status.paused ? "status_paused_error" : "status_error", {{"reason", reason}}),
                BLOCKED_COLORS, dark);
  }
  if (contains(runtime._scan_running, h)) {
    return make(t_in(lang, "status_vt_checking"), CHECKING_COLORS, dark);
  }
  if (contains(runtime._scan_blocked, h)) {
    return make(t_in(lang, "status_vt_blocked"), BLOCKED_COLORS, dark);
  }
  if (in_recheck_while_checking(status, runtime)) {
    return make(t_in(lang, "status_checking"), CHECKING_COLORS, dark);
  }
  if (runtime.holds.is_stopped_user(h)) return make(t_in(lang, "status_stopped"), STOPPED_COLORS, dark);
  if (runtime.holds.is_paused_user(h)) return make(t_in(lang, "status_paused"), PAUSED_COLORS, dark);
  if (status.checking) return make(t_in(lang, "status_checking"), CHECKING_COLORS, dark);
  if (contains(runtime._scan_warned, h)) {
    return make(t_in(lang, "status_vt_warning"), WARNED_COLORS, dark);
  }
  const auto download_text = [&](int pos) {
    return make(t_in(lang, "status_waiting_download_pos", {{"pos", std::to_string(pos)}}), DOWNLOAD_QUEUE_COLORS,
                dark);
  };
  const auto seed_text = [&](int pos) {
    return make(t_in(lang, "status_waiting_seed_pos", {{"pos", std::to_string(pos)}}), SEED_QUEUE_COLORS, dark);
  };
  // Engine-reported positions win; a queue hold without one shows its one-based place in the
  // holds' download queue, then seed queue, and otherwise a plain waiting text.
  if (const auto pos = position_in(runtime._download_queue_positions, h)) return download_text(*pos);
  if (const auto pos = position_in(runtime._seed_queue_positions, h)) return seed_text(*pos);
  if (runtime.holds.is_paused_queue(h)) {
    if (const auto place = place_in(runtime.holds.download_queue(), h)) return download_text(*place);
    if (const auto place = place_in(runtime.holds.seed_queue(), h)) return seed_text(*place);
    return make(t_in(lang, "status_waiting"), WAITING_COLORS, dark);
  }
  if (_is_status_complete(status)) return make(t_in(lang, "status_seeding"), SEEDING_COLORS, dark);
  return make(t_in(lang, "status_downloading"), DOWNLOADING_COLORS, dark);
}

// Differs from status_display: removal and missing come before a path-change recheck, a storage
// error counts as paused, and a blocked scan counts as stopped.
StatusCategory active_status_category(const TorrentStatus& status, const ListRuntimeState& runtime) {
  const std::string& h = status.info_hash;
  if (runtime.is_missing(h) || removal_marked(runtime, h)) return StatusCategory::removed;
  if (runtime._path_change_recheck_pending.count(h) != 0) return StatusCategory::checking;
  if (has_storage_error(status)) return StatusCategory::paused;
  if (in_recheck_while_checking(status, runtime)) return StatusCategory::checking;
  if (contains(runtime._scan_running, h)) return StatusCategory::checking;
  if (contains(runtime._scan_blocked, h)) return StatusCategory::stopped;
  if (runtime.holds.is_stopped_user(h)) return StatusCategory::stopped;
  if (runtime.holds.is_paused_user(h)) return StatusCategory::paused;
  if (status.checking) return StatusCategory::checking;
  if (position_in(runtime._download_queue_positions, h) || position_in(runtime._seed_queue_positions, h) ||
      runtime.holds.is_paused_queue(h)) {
    return StatusCategory::waiting;
  }
  if (_is_status_complete(status)) return StatusCategory::seeding;
  return StatusCategory::downloading;
}

// Lower ranks sort first: downloading 0, seeding 1, paused, queued or errored 2, stopped 3,
// removed 4, checking 5; the pause test comes first, so a paused torrent that is checking ranks 2.
int status_rank(const TorrentStatus& status, const ListRuntimeState& runtime) {
  const std::string& h = status.info_hash;
  if (removal_marked(runtime, h)) return 4;
  if (runtime.holds.is_stopped_user(h)) return 3;
  if (runtime.holds.is_paused_user(h) || runtime.holds.is_paused_queue(h) || has_storage_error(status)) return 2;
  if (status.checking) return 5;
  if (_is_status_complete(status)) return 1;
  return 0;
}

std::string fold_case(std::string_view text) {
  // A single byte of 0x80 or above sends the whole text through QString::toLower instead of the
  // ASCII path.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return to_lower_ascii(text);
  return u8(qs(text).toLower());
}

// Keys are built once per status rather than per comparison; the order is pinned first, then rank,
// then folded name, and the info hash as the last tie-break makes equal names sort the same way
// every time. Without display_name the engine name is used.
std::vector<TorrentStatus> sort_statuses(std::vector<TorrentStatus> statuses, const ListRuntimeState& runtime,
                                         const DisplayNameFn& display_name) {
  struct Key {
    int pinned;
    int rank;
    std::string name;
  };
  std::vector<Key> keys;
  keys.reserve(statuses.size());
  for (const TorrentStatus& status : statuses) {
    const std::string name = display_name ? display_name(status) : status.name;
    keys.push_back({runtime.holds.is_pinned(status.info_hash) ? 0 : 1, status_rank(status, runtime),
                    fold_case(name)});
  }
  std::vector<std::size_t> order(statuses.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(keys[a].pinned, keys[a].rank, keys[a].name, statuses[a].info_hash) <
           std::tie(keys[b].pinned, keys[b].rank, keys[b].name, statuses[b].info_hash);
  });
  std::vector<TorrentStatus> sorted;
  sorted.reserve(statuses.size());
  for (const std::size_t index : order) sorted.push_back(std::move(statuses[index]));
  return sorted;
}

bool row_in_scope(const ListFilter& filter, StatusCategory category) {
  // An active name search, a hidden category bar or the all category puts every row in scope.
  return filter.name_search_active() || !filter.bar_shown || filter.category == StatusCategory::all ||
         filter.category == category;
}

bool row_visible(const ListFilter& filter, StatusCategory category, std::string_view folded_name) {
  if (!row_in_scope(filter, category)) return false;
  if (!filter.name_search_active()) return true;
  // With a search active an empty folded name never matches.
  return !folded_name.empty() && folded_name.find(filter.query) != std::string_view::npos;
}

// Gives the same figures as draw's counts: empty hashes are skipped, index 0 counts all and each
// row adds to its category.
CategoryCounts count_categories(const std::vector<TorrentStatus>& statuses, const ListRuntimeState& runtime) {
  CategoryCounts counts{};
  for (const TorrentStatus& status : statuses) {
    if (status.info_hash.empty()) continue;
    ++counts[0];
    ++counts[static_cast<std::size_t>(active_status_category(status, runtime))];
  }
  return counts;
}

}  // namespace qm
