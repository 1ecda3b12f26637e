#pragma once
// Painting of the torrent table's two drawn columns: the Progress bar in the
// colours of its state and the State badge. Painting straight from the
// model's values keeps thousands of rows cheap (no widget per row).
#include <QColor>
#include <QStyledItemDelegate>

namespace qm {

// The parts of the theme the drawn cells follow.
struct TableCellTheme {
  bool dark = false;
  bool badges = true;             // ui.show_status_progress_backgrounds
  QColor accent{0x6D, 0x4C, 0xFF};  // selected bar border and fill
  QColor panel2{0xF3, 0xF5, 0xFC};  // mixed into a selected bar's fill
  QColor text{0x1E, 0x25, 0x33};    // text of flat bars and plain states
};

class ProgressBarDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ProgressBarDelegate(QObject* parent = nullptr);
  void set_theme(const TableCellTheme& theme) { theme_ = theme; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TableCellTheme theme_;
};

class StatusBadgeDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit StatusBadgeDelegate(QObject* parent = nullptr);
  void set_theme(const TableCellTheme& theme) { theme_ = theme; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TableCellTheme theme_;
};

}  // namespace qm
