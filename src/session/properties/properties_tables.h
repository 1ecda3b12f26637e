#pragma once
// The rows of the properties dialog's tables, built from a payload: the
// peers table with its client sort, the summary and totals lines, the
// tracker table with its groups and sort, the general facts, the files and
// the piece map. Each row carries a stable key so the tables update in place.
#include "core/records.h"
#include "session/properties/keyed_rows_model.h"
#include "session/properties/properties_rules.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct PropertiesPayload;

enum PeerColumn { PEER_COL_IP, PEER_COL_CLIENT, PEER_COL_KIND, PEER_COL_PROGRESS, PEER_COL_DOWN, PEER_COL_UP,
                  PEER_COL_REQUESTS, PEER_COL_FLAGS, PEER_COLUMNS };

// The client column's sort: off until first clicked.
struct PeerSort {
  bool active = false;
  bool ascending = true;
  void click() { ascending = active ? !ascending : true; active = true; }
};

[[nodiscard]] QStringList peer_headers(std::string_view language);
// Known clients only; peers of this program first in their order, the
// others by client text (any case), ties by position; descending reverses
// the others as a whole.
[[nodiscard]] std::vector<KeyedRow> peer_rows(const std::vector<PeerRecord>& peers, const PeerSort& sort,
                                              std::string_view language);
// Flags in the library's letters of a peer table: I incoming, E encrypted,
// S snubbed, U upload-only (uTP and the like are not shown).
[[nodiscard]] std::string peer_flag_letters(const PeerRecord& peer);
[[nodiscard]] std::string active_summary(const std::vector<PeerRecord>& peers, std::string_view language);
[[nodiscard]] std::string totals_line(const SwarmTotals& swarm, std::string_view language);

enum TrackerColumn { TRACKER_COL_URL, TRACKER_COL_STATUS, TRACKER_COL_SEEDS, TRACKER_COL_PEERS,
                     TRACKER_COL_DOWNLOADED, TRACKER_COLUMNS };

struct TrackerTableState {
  std::set<std::string> stable;    // lower-cased URLs given at opening (empty: show all)
  std::set<std::string> expanded;  // lower-cased URLs of open groups
  int sort_column = -1;
  bool descending = false;
  // First click descending for the counts, ascending for the others; again: toggles.
  void click(int column);
};

[[nodiscard]] QStringList tracker_headers(std::string_view language);
[[nodiscard]] std::vector<KeyedRow> tracker_rows(const std::vector<TrackerRecord>& rows,
                                                 const TrackerTableState& state, std::string_view language);
// The group a parent row stands for (its key), or nothing for other rows.
[[nodiscard]] std::optional<std::string> tracker_group_of(const QString& key);

[[nodiscard]] QStringList general_headers(std::string_view language);
[[nodiscard]] std::vector<KeyedRow> general_rows(const PropertiesPayload& payload, const std::string& info_hash,
                                                 std::string_view language);

[[nodiscard]] QStringList file_headers(std::string_view language);
[[nodiscard]] std::vector<KeyedRow> file_rows(const std::vector<FileRecord>& files, std::string_view language);

// One cell of the piece map: a run of pieces drawn as one square.
struct PieceCell {
  int first = 0;
  int count = 0;
  double have = 0.0;      // share of the run this side holds, 0-1
  int availability = 0;   // least availability in the run
  bool operator==(const PieceCell&) const = default;
};
// At most `max_cells` cells in piece order.
[[nodiscard]] std::vector<PieceCell> piece_cells(const std::vector<PieceRecord>& pieces, int max_cells);
[[nodiscard]] std::string pieces_summary(const std::vector<PieceRecord>& pieces, std::string_view language);

}  // namespace qm
