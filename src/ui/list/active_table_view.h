#pragma once
// The torrent table widget ("activeTable"): applies the stored layout (row
// density, hidden columns, widths), offers the header's context menu and
// asks for the layout to be saved 350 ms after the last change.
#include "session/list/table_layout.h"

#include <QTableView>
#include <QTimer>

#include <string>

namespace qm {

class ActiveTableView final : public QTableView {
  Q_OBJECT

 public:
  explicit ActiveTableView(QWidget* parent = nullptr);

  // Call after the model is set.
  void apply_layout(const TableLayout& layout);
  [[nodiscard]] const TableLayout& layout() const { return layout_; }
  // Row heights follow the density and the row font; re-applied when rows
  // come or go and when the font changes.
  void apply_row_density();
  void set_language(const std::string& language) { language_ = language; }
  // Saves a pending layout change at once (on close).
  void flush_layout_save();

 signals:
  void layout_save_requested(const qm::TableLayout& layout);

 private:
  void show_header_menu(const QPoint& position);
  void on_section_resized(int column, int old_size, int new_size);
  void schedule_layout_save();

  TableLayout layout_;
  std::string language_ = "en";
  QTimer save_timer_;
  bool applying_ = false;
};

}  // namespace qm
