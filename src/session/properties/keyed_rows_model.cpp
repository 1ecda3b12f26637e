/*
 * Implements the keyed table model. update first drops repeated keys from the next rows. It then
 * removes vanished rows from the bottom in contiguous runs and reorders the kept rows under one
 * layout change that remaps every persistent index. Last, it walks the next rows, inserting the
 * new ones and reporting the changed ones. data() answers every role from the stored rows; header
 * texts and per-column alignment are kept beside them.
 */
#include "session/properties/keyed_rows_model.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace qm {

KeyedRowsModel::KeyedRowsModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {
  // Every column starts left-aligned and vertically centred.
  alignment_.fill(Qt::AlignLeft | Qt::AlignVCenter, headers_.size());
}

void KeyedRowsModel::set_headers(QStringList headers) {
  headers_ = std::move(headers);
  // Resizing keeps the alignment already set for surviving columns and gives added columns the
  // default.
  alignment_.resize(headers_.size(), Qt::AlignLeft | Qt::AlignVCenter);
  emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(headers_.size()) - 1);
}

void KeyedRowsModel::set_alignment(int column, Qt::Alignment alignment) {
  // A column outside the current headers is ignored.
  if (column >= 0 && column < alignment_.size()) alignment_[column] = alignment;
}

// Linear scan; -1 when no row has the key.
int KeyedRowsModel::row_of(const QString& key) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].key == key) return static_cast<int>(i);
  return -1;
}

void KeyedRowsModel::update(std::vector<KeyedRow> next) {
  {
    // Keys must be unique because next_pos maps each key to a single position; the first row with
    // a key wins.
    QSet<QString> seen;
    std::vector<KeyedRow> unique;
    unique.reserve(next.size());
    for (KeyedRow& row : next)
      if (!seen.contains(row.key)) {
        seen.insert(row.key);
        unique.push_back(std::move(row));
      }
    next = std::move(unique);
  }
  QHash<QString, int> next_pos;
  for (std::size_t i = 0; i < next.size(); ++i) next_pos.insert(next[i].key, static_cast<int>(i));

  // Rows that went away, in runs from the bottom.
  for (int i = static_cast<int>(rows_.size()) - 1; i >= 0;) {
    if (next_pos.contains(rows_[static_cast<std::size_t>(i)].key)) {
      --i;
      continue;
    }
    int first = i;
    while (first > 0 && !next_pos.contains(rows_[static_cast<std::size_t>(first - 1)].key)) --first;
    // Example: rows [A,B,C,D] and next keys {B}: the walk from the bottom removes C..D as one run
    // (rows 2 to 3), skips B, then removes A (row 0). Working bottom-up keeps the indexes of rows
    // not yet visited valid.
    beginRemoveRows({}, first, i);
    rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
    endRemoveRows();
    i = first - 1;
  }

  // The kept rows in their next order: when their order changed, a layout
  // change moves them (and every persistent index) first.
  std::vector<int> kept_order;  // next positions of the current rows
  // After the removals every remaining key is in next_pos, so value() always finds a real position
  // here.
  kept_order.reserve(rows_.size());
  for (const KeyedRow& row : rows_) kept_order.push_back(next_pos.value(row.key));
  // When the kept rows already rise in next order, the insertions alone put everything in place.
  // Example: kept positions [2,0] are not sorted, so the two rows swap under one layout change.
  if (!std::is_sorted(kept_order.begin(), kept_order.end())) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      return kept_order[static_cast<std::size_t>(a)] < kept_order[static_cast<std::size_t>(b)];
    });
    std::vector<KeyedRow> moved;
    moved.reserve(rows_.size());
    std::vector<int> new_row_of(rows_.size());
    for (std::size_t to = 0; to < order.size(); ++to) {
      // new_row_of maps each old row number to its row after the move; it is used to remap the
      // persistent indexes.
      new_row_of[static_cast<std::size_t>(order[to])] = static_cast<int>(to);
      moved.push_back(std::move(rows_[static_cast<std::size_t>(order[to])]));
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    // Each valid persistent index moves to its row's new place in the same column; invalid ones
    // stay invalid.
    for (const QModelIndex& index : from)
      to.push_back(index.isValid() ? createIndex(new_row_of[static_cast<std::size_t>(index.row())], index.column())
                                   : QModelIndex());
    rows_ = std::move(moved);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  // New rows at their places, changed rows reported.
  const int columns = columnCount();
  // rows_ is now a subsequence of next in the same order, so a key match at position i marks a
  // kept row and a mismatch marks a new row. Example: rows_ [B,D] and next [A,B,C,D] insert A at
  // 0, keep B, insert C at 2, keep D.
  for (std::size_t i = 0; i < next.size(); ++i) {
    const int row = static_cast<int>(i);
    if (i < rows_.size() && rows_[i].key == next[i].key) {
      if (!(rows_[i] == next[i])) {
        rows_[i] = std::move(next[i]);
        // The whole row is reported; max(0, …) keeps the last column at 0 when there are no
        // headers.
        emit dataChanged(index(row, 0), index(row, std::max(0, columns - 1)));
      }
      continue;
    }
    beginInsertRows({}, row, row);
    rows_.insert(rows_.begin() + row, std::move(next[i]));
    endInsertRows();
  }
}

int KeyedRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int KeyedRowsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant KeyedRowsModel::data(const QModelIndex& index, int role) const {
  // An invalid or out-of-range index gives an empty variant for every role.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const KeyedRow& row = rows_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      // A row with fewer cells than columns shows empty text in the missing ones.
      return column < row.cells.size() ? row.cells[column] : QString();
    case Qt::ToolTipRole:
      // The tooltip appears only on the listed columns, or on every column when none are listed.
      if (row.tooltip.isEmpty() || (!row.tooltip_columns.isEmpty() && !row.tooltip_columns.contains(column))) return {};
      return row.tooltip;
    case BoldRole:
      return row.bold;
    case Qt::TextAlignmentRole:
      return column < alignment_.size() ? QVariant(static_cast<int>(alignment_[column])) : QVariant();
    case KeyRole:
      return row.key;
    case SortRole:
      // Without a sort value the column sorts by its cell text.
      return column < row.sort.size() ? row.sort[column] : QVariant(column < row.cells.size() ? row.cells[column] : QString());
    default:
      return {};
  }
}

QVariant KeyedRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal display text comes from headers_; everything else falls back to the base
  // class.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
    return headers_[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

}  // namespace qm
