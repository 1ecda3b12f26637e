/*
 * Hides the torrent model's rows that fail the current ListFilter, judging each row from the
 * model's DisplayRow rather than from item data.
 */
#include "ui/list/torrent_filter_proxy.h"

#include "ui/list/torrent_table_model.h"

namespace qm {

TorrentFilterProxy::TorrentFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
}

void TorrentFilterProxy::setSourceModel(QAbstractItemModel* model) {
  torrents_ = qobject_cast<const TorrentTableModel*>(model);
  QSortFilterProxyModel::setSourceModel(model);
}

void TorrentFilterProxy::set_filter(const ListFilter& filter) {
  if (filter.category == filter_.category && filter.query == filter_.query && filter.bar_shown == filter_.bar_shown) {
    return;
  }
  filter_ = filter;
  invalidateRowsFilter();
}

bool TorrentFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  // Child rows are accepted, and so is every row when the source is not a TorrentTableModel,
  // because qobject_cast then left torrents_ null.
  if (source_parent.isValid() || torrents_ == nullptr) return true;
  const DisplayRow* row = torrents_->row_at(source_row);
  // A row the model cannot resolve is hidden.
  if (row == nullptr) return false;
  return row_visible(filter_, row->category, row->folded_name);
}

}  // namespace qm
