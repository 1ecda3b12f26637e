#pragma once
// Filters the torrent table by the status filter bar and the name search.
// It never sorts: rows keep the display order of the model.
#include "session/list/torrent_presentation.h"

#include <QSortFilterProxyModel>

namespace qm {

class TorrentTableModel;

class TorrentFilterProxy final : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit TorrentFilterProxy(QObject* parent = nullptr);

  void setSourceModel(QAbstractItemModel* model) override;
  // Re-filters only when the filter really changed.
  void set_filter(const ListFilter& filter);
  [[nodiscard]] const ListFilter& filter() const { return filter_; }

 protected:
  [[nodiscard]] bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

 private:
  const TorrentTableModel* torrents_ = nullptr;
  ListFilter filter_;
};

}  // namespace qm
