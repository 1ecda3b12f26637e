#pragma once
// The torrent list of the Active page: the status filter bar above the
// torrent table, with the model, the filter, the cell painters and the
// drawing state behind them. The main window owns the runtime holds and
// calls _update_active_table() once per tick with the sorted snapshot.
#include "session/list_runtime_state.h"
#include "ui/list/table_delegates.h"
#include "session/list/table_layout.h"
#include "session/list/torrent_drawing_state.h"
#include "utils/json.h"

#include <QWidget>

#include <string>
#include <vector>

namespace qm {

class ActiveTableView;
class StatusFilterBar;
class TorrentFilterProxy;
class TorrentTableModel;

class TorrentListPanel final : public QWidget {
  Q_OBJECT

 public:
  // `window_created_at`: seconds of wall-clock time when the window was built
  // (figures that do not move are masked for 12 s after it).
  TorrentListPanel(const Json& config, double window_created_at, QWidget* parent = nullptr);
  ~TorrentListPanel() override;

  // The drawing step: draws the sorted snapshot at time `now` (seconds),
  // updates the rows, the filter counts and the traffic of the run, and emits
  // torrent_completed once per torrent that completed in this tick.
  DrawResult _update_active_table(const std::vector<TorrentStatus>& sorted, ListRuntimeState& runtime, double now,
                                  RowSources* sources = nullptr);

  // Language, theme mode, badges, the filter bar switch and the table layout from the configuration.
  void apply_config(const Json& config);
  // Colours of the theme that the drawn cells use.
  void set_cell_theme(const TableCellTheme& theme);

  void _set_active_status_filter(std::string_view key);
  void _clear_active_selection();
  [[nodiscard]] std::vector<std::string> selected_hashes() const;

  [[nodiscard]] ActiveTableView* table() const { return table_; }
  [[nodiscard]] StatusFilterBar* filter_bar() const { return filter_bar_; }
  [[nodiscard]] TorrentTableModel* model() const { return model_; }
  [[nodiscard]] TorrentFilterProxy* proxy() const { return proxy_; }
  [[nodiscard]] TorrentDrawingState& drawing_state() { return drawing_; }
  [[nodiscard]] const PresentationStyle& style() const { return style_; }

 signals:
  void torrent_completed(const qm::TorrentCompletion& completion);
  // The layout changed (350 ms after the last change); store it with write_table_layout.
  void table_layout_changed(const qm::TableLayout& layout);

 private:
  TorrentDrawingState drawing_;
  PresentationStyle style_;
  TableCellTheme cell_theme_;
  StatusFilterBar* filter_bar_ = nullptr;
  ActiveTableView* table_ = nullptr;
  TorrentTableModel* model_ = nullptr;
  TorrentFilterProxy* proxy_ = nullptr;
  ProgressBarDelegate* progress_delegate_ = nullptr;
  StatusBadgeDelegate* badge_delegate_ = nullptr;
};

}  // namespace qm
