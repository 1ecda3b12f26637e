#pragma once
// A table of rows that each carry a stable key, for the properties dialog's
// live tabs. `update` moves from the shown rows to the next ones the way an
// open view keeps its selection, scroll position and editor: rows that went
// away are removed, new rows inserted, changed cells reported as changed,
// and a changed order announced as a layout change with the persistent
// indexes moved along. It never resets the model.
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <vector>

namespace qm {

struct KeyedRow {
  QString key;
  QStringList cells;      // one text per column
  QVariantList sort;      // optional sort value per column
  QString tooltip;        // for every cell of the row
  QVector<int> tooltip_columns;  // empty: every column
  bool bold = false;
  bool operator==(const KeyedRow&) const = default;
};

class KeyedRowsModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int KeyRole = Qt::UserRole + 1;
  static constexpr int SortRole = Qt::UserRole + 2;
  // The row is drawn in bold (a tracker group's parent row).
  static constexpr int BoldRole = Qt::UserRole + 3;

  explicit KeyedRowsModel(QStringList headers, QObject* parent = nullptr);

  // The next rows, keys unique; a later duplicate key is dropped.
  void update(std::vector<KeyedRow> next);
  void set_headers(QStringList headers);
  void set_alignment(int column, Qt::Alignment alignment);

  [[nodiscard]] const std::vector<KeyedRow>& rows() const { return rows_; }
  [[nodiscard]] int row_of(const QString& key) const;

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  QVector<Qt::Alignment> alignment_;
  std::vector<KeyedRow> rows_;
};

}  // namespace qm
