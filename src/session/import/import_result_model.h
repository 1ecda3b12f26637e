#pragma once
// The import's result list: one row per file with its number, the file's
// name, the result and the folder its data was found in.
#include "session/import/import_batch.h"

#include <QAbstractTableModel>

#include <string>

namespace qm {

class ImportResultModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { number = 0, torrent, result, folder, column_count };

  // Shows the rows of `batch`, following it as rows arrive; `batch` must outlive this.
  ImportResultModel(const ImportBatch& batch, std::string language, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role = Qt::DisplayRole) const override;

  // The batch restarted: the list empties.
  void reset();

 private:
  void row_added(int index);

  const ImportBatch& batch_;
  std::string language_;
  int shown_ = 0;
};

}  // namespace qm
