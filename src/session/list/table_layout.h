#pragma once
// The torrent table's layout settings: row density, hidden columns and
// column widths, read from and written to the configuration.
#include "utils/json.h"

#include <QMetaType>

#include <map>
#include <set>
#include <string_view>

namespace qm {

enum class RowDensity { normal, compact, extra_compact };

struct TableLayout {
  RowDensity density = RowDensity::normal;
  std::set<int> hidden_columns;  // 1-9; the Name column is never hidden
  std::map<int, int> widths;     // column -> width in pixels, 52-1400
  friend bool operator==(const TableLayout&, const TableLayout&) = default;
};

inline constexpr int MIN_STORED_COLUMN_WIDTH = 52;
inline constexpr int MAX_STORED_COLUMN_WIDTH = 1400;

[[nodiscard]] std::string_view density_key(RowDensity density);
[[nodiscard]] int default_column_width(int column);
[[nodiscard]] int minimum_column_width(int column);
// Row height for a density and the row font's text height.
[[nodiscard]] int row_height_for(RowDensity density, int text_height);

// Reads ui.active_table_density, ui.active_table_hidden_columns and
// ui.active_table_column_widths. A width map from the older nine-column
// layout (a key 8 but no key 9) has its columns 6, 7 and 8 read as 7, 8 and 9.
[[nodiscard]] TableLayout read_table_layout(const Json& config);
void write_table_layout(Json& config, const TableLayout& layout);

}  // namespace qm

Q_DECLARE_METATYPE(qm::TableLayout)
