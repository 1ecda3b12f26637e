#pragma once
// How one torrent of the snapshot is presented: its status text and colours,
// its filter category, its place in the list and whether the filter bar and
// the name search let it through. Pure functions of a status record and the
// window's runtime holds; nothing here changes state or touches a widget.
#include "core/records.h"
#include "session/list_runtime_state.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Filter categories in the order of the filter bar's buttons.
enum class StatusCategory { all, downloading, seeding, paused, checking, waiting, stopped, removed };
inline constexpr std::size_t STATUS_CATEGORY_COUNT = 8;
inline constexpr std::array<StatusCategory, STATUS_CATEGORY_COUNT> ALL_STATUS_CATEGORIES{
    StatusCategory::all,      StatusCategory::downloading, StatusCategory::seeding, StatusCategory::paused,
    StatusCategory::checking, StatusCategory::waiting,     StatusCategory::stopped, StatusCategory::removed};

[[nodiscard]] std::string_view category_key(StatusCategory category);
// An unknown key gives nothing; callers fall back to `all`.
[[nodiscard]] std::optional<StatusCategory> category_from_key(std::string_view key);
// The button label, fixed per language ("All torrents" / "Все торренты").
[[nodiscard]] std::string category_label(StatusCategory category, std::string_view language);

// Counts per category, indexed by the category's position; `all` counts every torrent.
using CategoryCounts = std::array<int, STATUS_CATEGORY_COUNT>;

// Colours as 0xRRGGBB.
struct StatusDisplay {
  std::string text;
  std::uint32_t foreground = 0;
  std::uint32_t background = 0;
  friend bool operator==(const StatusDisplay&, const StatusDisplay&) = default;
};

// What the presentation needs from the window besides the runtime holds.
struct PresentationStyle {
  std::string language = "en";
  bool dark = false;
  bool badges = true;  // coloured badges and bars (ui.show_status_progress_backgrounds)
};

// Engines report progress as a fraction or, from some paths, as a percentage:
// above 1 and up to 100 it is divided by 100, above 100 it is 1; then 0-1.
[[nodiscard]] double normalize_progress(double value);
// Complete: the normalised progress is 1, or the engine reports a seed.
[[nodiscard]] bool _is_status_complete(const TorrentStatus& status);


[[nodiscard]] StatusDisplay status_display(const TorrentStatus& status, const ListRuntimeState& runtime,
                                           const PresentationStyle& style);
[[nodiscard]] StatusCategory active_status_category(const TorrentStatus& status, const ListRuntimeState& runtime);
// 0 downloading, 1 seeding, 2 paused or waiting, 3 stopped, 4 removed, 5 checking.
[[nodiscard]] int status_rank(const TorrentStatus& status, const ListRuntimeState& runtime);

// The name shown for a torrent (custom name, engine name, cached name...);
// without one the engine's name is used.
using DisplayNameFn = std::function<std::string(const TorrentStatus&)>;

// Lower case for matching and sorting; Cyrillic and other scripts included.
[[nodiscard]] std::string fold_case(std::string_view text);

// Display order: pinned first, then rank, then the lower-cased display name,
// then the info hash.
[[nodiscard]] std::vector<TorrentStatus> sort_statuses(std::vector<TorrentStatus> statuses,
                                                       const ListRuntimeState& runtime,
                                                       const DisplayNameFn& display_name = {});

// The status filter and the name search as they stand.
struct ListFilter {
  StatusCategory category = StatusCategory::all;
  std::string query;      // trimmed and folded; empty: no name search
  bool bar_shown = true;  // ui.show_status_filter_bar
  [[nodiscard]] bool name_search_active() const { return bar_shown && !query.empty(); }
};

[[nodiscard]] bool row_in_scope(const ListFilter& filter, StatusCategory category);
// `folded_name` is the display name passed through fold_case.
[[nodiscard]] bool row_visible(const ListFilter& filter, StatusCategory category, std::string_view folded_name);

// Counts for the filter bar: every record with a hash counts in `all` and in its category.
[[nodiscard]] CategoryCounts count_categories(const std::vector<TorrentStatus>& statuses,
                                              const ListRuntimeState& runtime);

}  // namespace qm
