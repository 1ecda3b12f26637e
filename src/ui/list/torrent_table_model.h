#pragma once
// The torrent table's model: one row per torrent, keyed by info hash, holding
// the display rows the drawing step produced. A tick changes it in place:
// gone rows are removed, new rows inserted, a new order applied as a layout
// change (so selections, the current cell and open editors follow their
// torrents) and dataChanged is sent only for cells whose shown value changed.
// data() only returns stored values.
#include "session/list/torrent_drawing_state.h"

#include <QAbstractTableModel>
#include <QColor>

#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

class TorrentTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Role : int {
    InfoHashRole = Qt::UserRole,  // on the Name cell: the row's info hash
    ProgressPercentRole,          // on the Progress cell: 0-100
    BarStateRole,                 // on the Progress cell: int(BarState)
    StateForegroundRole,          // on the State cell: QColor
    StateBackgroundRole,          // on the State cell: QColor
    MissingRole,                  // bool: the torrent's data is missing
    CategoryRole,                 // int(StatusCategory)
    FoldedNameRole,               // the lower-cased display name, for the name search
  };

  explicit TorrentTableModel(QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role = Qt::DisplayRole) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Editing the Name cell asks for a rename; the shown name changes when the
  // next tick brings the new name.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Replaces the rows with the drawn ones (in display order), touching only what changed.
  void apply_rows(std::vector<DisplayRow> rows);

  void set_language(const std::string& language);
  void set_dark(bool dark);
  void set_name_editable(bool editable) { name_editable_ = editable; }

  [[nodiscard]] const DisplayRow* row_at(int row) const;
  [[nodiscard]] int row_of(const std::string& info_hash) const;  // -1 when not shown
  [[nodiscard]] const std::vector<DisplayRow>& rows() const { return rows_; }

 signals:
  void rename_requested(const QString& info_hash, const QString& name);

 private:
  void rebuild_row_map();
  void reorder(const std::vector<int>& new_to_old);
  // Stores the new version of a row and signals the cells whose shown value changed.
  void update_row(int row, DisplayRow after);

  std::vector<DisplayRow> rows_;
  std::unordered_map<std::string, int> row_by_hash;
  std::string language_ = "en";
  bool dark_ = false;
  bool name_editable_ = false;
};

}  // namespace qm
