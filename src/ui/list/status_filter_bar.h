#pragma once
// The status filter bar above the torrent table: one checkable button per
// category with its count, in a strip that scrolls along with the table,
// and the name search box (applied 180 ms after the last keystroke).
#include "session/list/torrent_presentation.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <string>
#include <string_view>

class QButtonGroup;
class QLineEdit;
class QScrollArea;
class QScrollBar;
class QToolButton;

namespace qm {

class StatusFilterBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int NAME_FILTER_DELAY_MS = 180;

  explicit StatusFilterBar(QWidget* parent = nullptr);

  void set_language(const std::string& language);
  void set_counts(const CategoryCounts& counts);
  // An unknown key selects `all`.
  void _set_active_status_filter(std::string_view key);
  // Showing the bar off resets the filter to `all`, hides the search and lets every row through.
  void set_bar_shown(bool shown);
  // Restarts the 180 ms timer of the name search.
  void _schedule_active_name_filter_update(const QString& text);
  // Takes the search text as the query when it differs (or always when forced).
  void _apply_active_name_filter(bool force);
  // The search box needs less room while the window is maximised or full screen.
  void set_window_maximized(bool maximized);
  // The button strip follows the table's horizontal scroll bar proportionally, and the other way round.
  void link_horizontal_scroll(QScrollBar* table_bar);

  [[nodiscard]] const ListFilter& filter() const { return filter_; }
  [[nodiscard]] const CategoryCounts& counts() const { return counts_; }
  [[nodiscard]] QLineEdit* search_box() const { return search_; }
  [[nodiscard]] QToolButton* button(StatusCategory category) const;

 signals:
  void filter_changed();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_labels();
  void update_search_box();

  QScrollArea* strip_ = nullptr;
  QButtonGroup* group_ = nullptr;
  std::array<QToolButton*, STATUS_CATEGORY_COUNT> buttons_{};
  QLineEdit* search_ = nullptr;
  QTimer name_timer_;
  ListFilter filter_;
  CategoryCounts counts_{};
  std::string language_ = "en";
  bool maximized_ = false;
  bool syncing_scroll_ = false;
};

}  // namespace qm
