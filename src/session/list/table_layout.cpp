/*
 * Converts the torrent table's layout between its in-memory form and three dotted configuration
 * keys, and supplies per-column default and minimum widths and per-density row heights.
 * read_table_layout skips any entry it cannot use and keeps the default for it, so a damaged
 * configuration still gives a usable layout. write_table_layout clamps every width into 52..1400
 * again and writes column keys as decimal strings, which are the keys column_from_key accepts on
 * the next read.
 */
#include "session/list/table_layout.h"

#include "session/list/torrent_drawing_state.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace qm {

namespace {

// One entry per column, indexed by TorrentColumn value, so entry 0 belongs to the Name column.
constexpr std::array<int, TORRENT_COLUMN_COUNT> DEFAULT_WIDTHS{340, 120, 260, 130, 130, 120, 120, 110, 120, 300};
constexpr std::array<int, TORRENT_COLUMN_COUNT> MINIMUM_WIDTHS{220, 72, 170, 92, 92, 84, 84, 92, 96, 180};

// Only a key that is a decimal column index with nothing after it is accepted: "3" gives 3, while
// "3a" (trailing text) and "12" (past the last column) give nullopt.
std::optional<int> column_from_key(std::string_view key) {
  int column = -1;
  const auto result = std::from_chars(key.data(), key.data() + key.size(), column);
  if (result.ec != std::errc() || result.ptr != key.data() + key.size()) return std::nullopt;
  if (column < 0 || column >= TORRENT_COLUMN_COUNT) return std::nullopt;
  return column;
}

}  // namespace

std::string_view density_key(RowDensity density) {
  switch (density) {
    case RowDensity::normal: return "normal";
    case RowDensity::compact: return "compact";
    case RowDensity::extra_compact: return "extra_compact";
  }
  // Reached only for a value outside the three enumerators.
  return "normal";
}

int default_column_width(int column) {
  // A column outside 0..TORRENT_COLUMN_COUNT-1 gets 120 instead of indexing past the array.
  return column >= 0 && column < TORRENT_COLUMN_COUNT ? DEFAULT_WIDTHS[static_cast<std::size_t>(column)] : 120;
}

int minimum_column_width(int column) {
  return column >= 0 && column < TORRENT_COLUMN_COUNT ? MINIMUM_WIDTHS[static_cast<std::size_t>(column)]
                                                      : MIN_STORED_COLUMN_WIDTH;
}

// Each density adds a fixed margin to the text height with a floor: for text height 16, normal
// gives max(40, 30) = 40, compact max(30, 26) = 30 and extra compact max(22, 22) = 22.
int row_height_for(RowDensity density, int text_height) {
  switch (density) {
    case RowDensity::compact: return std::max(30, text_height + 10);
    case RowDensity::extra_compact: return std::max(22, text_height + 6);
    case RowDensity::normal: break;
  }
  return std::max(40, text_height + 14);
}

TableLayout read_table_layout(const Json& config) {
  TableLayout layout;
  const std::string density = read_ui_active_table_density(config);
  // Any other density string keeps the default normal.
  if (density == "compact") layout.density = RowDensity::compact;
  if (density == "extra_compact") layout.density = RowDensity::extra_compact;

  if (const Json* hidden = find_dotted(config, "ui.active_table_hidden_columns"); hidden && hidden->is_array()) {
    for (const Json& item : *hidden) {
      const auto column = read_whole_number(item);
      // Column 0, out-of-range numbers and non-integer items are dropped; the set also folds
      // duplicates into one.
      if (column && *column >= 1 && *column < TORRENT_COLUMN_COUNT) layout.hidden_columns.insert(static_cast<int>(*column));
    }
  }

  if (const Json* widths = find_dotted(config, "ui.active_table_column_widths"); widths && widths->is_object()) {
    std::map<int, int> read;
    for (auto it = widths->begin(); it != widths->end(); ++it) {
      const auto column = column_from_key(it.key());
      const auto width = read_whole_number(it.value());
      if (!column || !width) continue;
      // Out-of-range widths are clamped rather than dropped: 30 becomes 52 and 5000 becomes 1400.
      read[*column] = static_cast<int>(clamp_int(*width, MIN_STORED_COLUMN_WIDTH, MAX_STORED_COLUMN_WIDTH));
    }
    // Old-layout example: {0:340, 6:100, 8:150} becomes {0:340, 7:100, 9:150}; columns below 6
    // keep their keys.
    if (read.count(8) != 0 && read.count(9) == 0) {
      std::map<int, int> moved;
      for (const auto& [column, width] : read) moved[column >= 6 ? column + 1 : column] = width;
      read = std::move(moved);
    }
    layout.widths = std::move(read);
  }
  return layout;
}

// Overwrites all three keys, so hidden columns or widths absent from the layout are removed from
// the configuration; hidden columns come out in ascending order.
void write_table_layout(Json& config, const TableLayout& layout) {
  set_dotted(config, "ui.active_table_density", Json(std::string(density_key(layout.density))));
  Json hidden = Json::array();
  for (const int column : layout.hidden_columns) hidden.push_back(column);
  set_dotted(config, "ui.active_table_hidden_columns", hidden);
  Json widths = Json::object();
  for (const auto& [column, width] : layout.widths) {
    widths[std::to_string(column)] =
        static_cast<int>(clamp_int(width, MIN_STORED_COLUMN_WIDTH, MAX_STORED_COLUMN_WIDTH));
  }
  set_dotted(config, "ui.active_table_column_widths", widths);
}

}  // namespace qm
