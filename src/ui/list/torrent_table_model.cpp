/*
 * TorrentTableModel keeps the drawn rows in `rows_`, in display order, and indexes them by info
 * hash in `row_by_hash`. Each change to `rows_` is followed by `rebuild_row_map`, so `row_of` and
 * the later steps of `apply_rows` always see current positions. `apply_rows` either updates the
 * rows in place or does four steps in order: drop duplicate hashes, remove gone rows, append new
 * ones, and permute with `reorder`. After that, `update_row` signals only the changed columns. The
 * view-facing overrides read the stored rows, and the setters only resend header or background
 * data.
 */
#include "ui/list/torrent_table_model.h"

#include "utils/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace qm {

namespace {

// One translation key per column, in column order: `headerData` indexes this array by section, so
// its order must match the `COL_*` values that `data` uses.
constexpr std::array<const char*, TORRENT_COLUMN_COUNT> HEADER_KEYS{
    "header_name", "header_size",   "header_progress", "header_down",           "header_up",
    "header_seeds", "tracker_col_peers", "header_eta", "header_uploaded_total", "header_state"};

// `QColor::fromRgb(QRgb)` ignores the top byte and makes the colour opaque, so callers pass plain
// 0xRRGGBB values.
QColor rgb(std::uint32_t value) { return QColor::fromRgb(static_cast<QRgb>(value)); }

// Whether a column's shown value differs between two versions of a row.
bool cell_differs(int column, const DisplayRow& a, const DisplayRow& b) {
  // Each case compares exactly the fields that column's cell shows through `data`, so a change
  // anywhere else sends no signal. A change in the missing flag is handled by `update_row`, and
  // unknown columns never differ.
  switch (column) {
    case COL_NAME: return a.name_text != b.name_text || a.folded_name != b.folded_name;
    case COL_SIZE: return a.size_text != b.size_text;
    case COL_PROGRESS: return a.percent != b.percent || a.bar_state != b.bar_state;
    case COL_DOWN: return a.down_text != b.down_text;
    case COL_UP: return a.up_text != b.up_text;
    case COL_SEEDS: return a.seeds_text != b.seeds_text;
    case COL_PEERS: return a.peers_text != b.peers_text;
    case COL_ETA: return a.eta_text != b.eta_text;
    case COL_UPLOADED: return a.uploaded_text != b.uploaded_text;
    case COL_STATE: return !(a.status == b.status) || a.category != b.category;
    default: return false;
  }
}

}  // namespace

TorrentTableModel::TorrentTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TorrentTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: any valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TorrentTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TORRENT_COLUMN_COUNT;
}

const DisplayRow* TorrentTableModel::row_at(int row) const {
  // The pointer refers into `rows_` and becomes invalid once `apply_rows` erases, appends or moves
  // rows.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<std::size_t>(row)];
}

int TorrentTableModel::row_of(const std::string& info_hash) const {
  const auto it = row_by_hash.find(info_hash);
  return it == row_by_hash.end() ? -1 : it->second;
}

QVariant TorrentTableModel::data(const QModelIndex& index, int role) const {
  // `checkIndex` rejects foreign, out-of-range and child indexes, so the row index below is within
  // `rows_`.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const DisplayRow& row = rows_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case COL_NAME: return qs(row.name_text);
        case COL_SIZE: return qs(row.size_text);
        case COL_PROGRESS: return QString::number(row.percent) + QLatin1Char('%');
        case COL_DOWN: return qs(row.down_text);
        case COL_UP: return qs(row.up_text);
        case COL_SEEDS: return qs(row.seeds_text);
        case COL_PEERS: return qs(row.peers_text);
        case COL_ETA: return qs(row.eta_text);
        case COL_UPLOADED: return qs(row.uploaded_text);
        case COL_STATE: return qs(row.status.text);
        default: return {};
      }
    case Qt::EditRole:
      // The editor starts from `display_name`, while the cell shows `name_text`.
      if (column == COL_NAME) return qs(row.display_name);
      return {};
    case Qt::TextAlignmentRole:
      return column == COL_NAME ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    case Qt::BackgroundRole:
      // Rows whose data is missing get a fixed background chosen by `dark_`; other rows use the
      // view's default.
      if (row.missing) return rgb(dark_ ? 0x3A1414 : 0xFFE6E6);
      return {};
    case Qt::ToolTipRole:
      if (column == COL_NAME) return qs(row.display_name);
      return {};
    case InfoHashRole:
      if (column == COL_NAME) return qs(row.info_hash);
      return {};
    // Unlike `InfoHashRole`, the remaining custom roles answer on every column, not only on the
    // cell named in the role list.
    case ProgressPercentRole: return row.percent;
    case BarStateRole: return static_cast<int>(row.bar_state);
    case StateForegroundRole: return rgb(row.status.foreground);
    case StateBackgroundRole: return rgb(row.status.background);
    case MissingRole: return row.missing;
    case CategoryRole: return static_cast<int>(row.category);
    case FoldedNameRole: return qs(row.folded_name);
    default: return {};
  }
}

QVariant TorrentTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= TORRENT_COLUMN_COUNT) return {};
  // The text is translated on each call; `set_language` sends `headerDataChanged` so views ask
  // again.
  if (role == Qt::DisplayRole) return qs(t_in(language_, HEADER_KEYS[static_cast<std::size_t>(section)]));
  if (role == Qt::TextAlignmentRole) {
    return section == COL_NAME ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
  }
  return {};
}

Qt::ItemFlags TorrentTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Only the Name column can be edited, and only while `set_name_editable(true)` is in effect.
  if (name_editable_ && index.column() == COL_NAME) result |= Qt::ItemIsEditable;
  return result;
}

bool TorrentTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Nothing in `rows_` changes here. Returning true only tells the view the edit was taken.
  if (role != Qt::EditRole || !index.isValid() || index.column() != COL_NAME || !name_editable_) return false;
  const DisplayRow* row = row_at(index.row());
  if (row == nullptr) return false;
  emit rename_requested(qs(row->info_hash), value.toString());
  return true;
}

void TorrentTableModel::set_language(const std::string& language) {
  if (language == language_) return;
  language_ = language;
  emit headerDataChanged(Qt::Horizontal, 0, TORRENT_COLUMN_COUNT - 1);
}

void TorrentTableModel::set_dark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  // An empty model has no valid index to signal. Only `BackgroundRole` depends on `dark_`.
  if (!rows_.empty()) {
    emit dataChanged(index(0, 0), index(rowCount() - 1, TORRENT_COLUMN_COUNT - 1), {Qt::BackgroundRole});
  }
}

void TorrentTableModel::rebuild_row_map() {
  row_by_hash.clear();
  row_by_hash.reserve(rows_.size());
  // `emplace` keeps the first index if a hash repeats; `apply_rows` removes repeats before rows
  // reach `rows_`.
  for (std::size_t i = 0; i < rows_.size(); ++i) row_by_hash.emplace(rows_[i].info_hash, static_cast<int>(i));
}

// `new_to_old[i]` is the current row that moves to position i, and it must be a permutation of all
// rows. Example: with rows [A,B,C] and `new_to_old` [2,0,1], `old_to_new` becomes [1,2,0], the
// rows become [C,A,B], and a selection on A moves from row 0 to row 1.
void TorrentTableModel::reorder(const std::vector<int>& new_to_old) {
  // The persistent indexes may only be moved between these two layout signals. The hint tells
  // views that only rows moved.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> old_to_new(new_to_old.size());
  for (std::size_t i = 0; i < new_to_old.size(); ++i) {
    old_to_new[static_cast<std::size_t>(new_to_old[i])] = static_cast<int>(i);
  }
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& old_index : from) {
    to.append(index(old_to_new[static_cast<std::size_t>(old_index.row())], old_index.column()));
  }
  changePersistentIndexList(from, to);
  std::vector<DisplayRow> reordered;
  reordered.reserve(rows_.size());
  // Rows are moved, not copied; the emptied vector is replaced at once.
  for (const int old_row : new_to_old) reordered.push_back(std::move(rows_[static_cast<std::size_t>(old_row)]));
  rows_ = std::move(reordered);
  // The map is rebuilt before `layoutChanged`, so slots reacting to it get current results from
  // `row_of`.
  rebuild_row_map();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// `row` must be within `rows_`. A change in `missing` repaints every column because the background
// covers the whole row. Otherwise one signal spans the first to the last differing column, so if
// only columns 2 and 5 differ, columns 2 through 5 are signalled.
void TorrentTableModel::update_row(int row, DisplayRow after) {
  DisplayRow& before = rows_[static_cast<std::size_t>(row)];
  int first = -1;
  int last = -1;
  if (before.missing != after.missing) {
    first = 0;
    last = TORRENT_COLUMN_COUNT - 1;
  } else {
    for (int column = 0; column < TORRENT_COLUMN_COUNT; ++column) {
      if (!cell_differs(column, before, after)) continue;
      if (first < 0) first = column;
      last = column;
    }
  }
  before = std::move(after);
  // Nothing is sent when no shown value changed. The empty role list means all roles.
  if (first >= 0) emit dataChanged(index(row, first), index(row, last));
}

void TorrentTableModel::apply_rows(std::vector<DisplayRow> rows) {
  // The usual tick: the same torrents in the same order, only figures change.
  const bool same_rows = rows.size() == rows_.size() &&
                         std::equal(rows.begin(), rows.end(), rows_.begin(), [](const DisplayRow& a, const DisplayRow& b) {
                           return a.info_hash == b.info_hash;
                         });
  // Equal hashes in equal order need no structural change, only per-cell updates.
  if (same_rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) update_row(static_cast<int>(i), std::move(rows[i]));
    return;
  }

  // A torrent has one row: a repeated hash keeps its first place.
  std::unordered_map<std::string, int> new_position;
  new_position.reserve(rows.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The list is compacted in place. Example: [A,B,A,C] becomes [A,B,C], with positions A=0, B=1,
    // C=2.
    if (!new_position.emplace(rows[i].info_hash, static_cast<int>(kept)).second) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);

  // Gone rows: one block is removed directly; scattered ones are first moved
  // behind the kept rows so they go in one removal.
  std::vector<int> gone;
  // The gone indexes are collected in ascending order.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (new_position.count(rows_[i].info_hash) == 0) gone.push_back(static_cast<int>(i));
  }
  if (!gone.empty()) {
    // A contiguous run has span equal to count: [3,4,5] gives 5-3+1 = 3 and is one block, while
    // [1,4] gives 4 and is not.
    const bool one_block = gone.back() - gone.front() + 1 == static_cast<int>(gone.size());
    if (!one_block) {
      // Kept rows move to the front in their current order and gone rows go last. Example:
      // [A,B,C,D] with B and D gone becomes [A,C,B,D], and rows 2 to 3 are then removed.
      std::vector<int> new_to_old;
      new_to_old.reserve(rows_.size());
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (new_position.count(rows_[i].info_hash) != 0) new_to_old.push_back(static_cast<int>(i));
      }
      new_to_old.insert(new_to_old.end(), gone.begin(), gone.end());
      reorder(new_to_old);
    }
    // After that move, the gone rows are the last `gone.size()` rows.
    const int first = one_block ? gone.front() : static_cast<int>(rows_.size() - gone.size());
    const int last = first + static_cast<int>(gone.size()) - 1;
    beginRemoveRows({}, first, last);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    // The map is rebuilt before `endRemoveRows`, so listeners see positions that match the rows.
    rebuild_row_map();
    endRemoveRows();
  }

  // New rows are appended in one block and moved into place with the re-sort below.
  std::vector<std::size_t> fresh;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // `row_by_hash` now holds only kept rows, so anything not found in it is new.
    if (row_by_hash.count(rows[i].info_hash) == 0) fresh.push_back(i);
  }
  if (!fresh.empty()) {
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    // Rows are copied, not moved, because the final loop still hands each `rows[i]` to
    // `update_row`. A fresh row then equals itself and sends no `dataChanged`.
    for (const std::size_t i : fresh) rows_.push_back(rows[i]);
    rebuild_row_map();
    endInsertRows();
  }

  // `rows_` now holds exactly the new set of hashes, so this is a full permutation. Example: with
  // `rows_` [A,C,E] and wanted order [E,A,C], `new_to_old` is [2,0,1].
  std::vector<int> new_to_old(rows.size());
  bool same_order = true;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    new_to_old[i] = row_by_hash.at(rows[i].info_hash);
    same_order = same_order && new_to_old[i] == static_cast<int>(i);
  }
  if (!same_order) reorder(new_to_old);

  for (std::size_t i = 0; i < rows.size(); ++i) update_row(static_cast<int>(i), std::move(rows[i]));
}

}  // namespace qm
