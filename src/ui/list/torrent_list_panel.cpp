/*
 * Assembles the Active page's torrent list: a StatusFilterBar above an ActiveTableView, which
 * shows a TorrentTableModel through a TorrentFilterProxy, with two delegates painting the progress
 * and state columns. Filter bar changes flow into the proxy, and the table's debounced layout
 * saves are forwarded as table_layout_changed. Each tick, the drawing state turns the sorted
 * snapshot into rows, which replace the model's rows and refresh the counts. apply_config and
 * set_cell_theme push language and theme settings to every part.
 */
#include "ui/list/torrent_list_panel.h"

#include "ui/list/active_table_view.h"
#include "ui/list/status_filter_bar.h"
#include "ui/list/torrent_filter_proxy.h"
#include "ui/list/torrent_table_model.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace qm {

TorrentListPanel::TorrentListPanel(const Json& config, double window_created_at, QWidget* parent)
    : QWidget(parent), drawing_(window_created_at) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  filter_bar_ = new StatusFilterBar(this);
  table_ = new ActiveTableView(this);
  layout->addWidget(filter_bar_);
  layout->addWidget(table_, 1);

  model_ = new TorrentTableModel(this);
  proxy_ = new TorrentFilterProxy(this);
  proxy_->setSourceModel(model_);
  table_->setModel(proxy_);
  progress_delegate_ = new ProgressBarDelegate(this);
  badge_delegate_ = new StatusBadgeDelegate(this);
  table_->setItemDelegateForColumn(COL_PROGRESS, progress_delegate_);
  table_->setItemDelegateForColumn(COL_STATE, badge_delegate_);
  // Ties the filter strip's hidden scroll bar to the table's horizontal scroll bar in both
  // directions.
  filter_bar_->link_horizontal_scroll(table_->horizontalScrollBar());

  connect(filter_bar_, &StatusFilterBar::filter_changed, this, [this] { proxy_->set_filter(filter_bar_->filter()); });
  connect(table_, &ActiveTableView::layout_save_requested, this, &TorrentListPanel::table_layout_changed);
  // apply_config runs last because it uses the delegates, model, filter bar and table created
  // above.
  apply_config(config);
}

TorrentListPanel::~TorrentListPanel() = default;

void TorrentListPanel::apply_config(const Json& config) {
  style_.language = get_language(config);
  style_.dark = read_ui_theme(config) == "dark";
  style_.badges = read_ui_show_status_progress_backgrounds(config);
  cell_theme_.dark = style_.dark;
  cell_theme_.badges = style_.badges;
  // Both delegates share one theme, and the viewport repaint at the end shows the change without
  // waiting for new data.
  progress_delegate_->set_theme(cell_theme_);
  badge_delegate_->set_theme(cell_theme_);
  model_->set_language(style_.language);
  model_->set_dark(style_.dark);
  filter_bar_->set_language(style_.language);
  // Showing or hiding the bar can emit filter_changed, which reaches the proxy through the
  // connection made in the constructor.
  filter_bar_->set_bar_shown(read_ui_show_status_filter_bar(config));
  table_->set_language(style_.language);
  table_->apply_layout(read_table_layout(config));
  table_->viewport()->update();
}

void TorrentListPanel::set_cell_theme(const TableCellTheme& theme) {
  cell_theme_ = theme;
  // Dark mode and badges always come from the configuration, overriding whatever the passed theme
  // holds.
  cell_theme_.dark = style_.dark;
  cell_theme_.badges = style_.badges;
  progress_delegate_->set_theme(cell_theme_);
  badge_delegate_->set_theme(cell_theme_);
  table_->viewport()->update();
}

DrawResult TorrentListPanel::_update_active_table(const std::vector<TorrentStatus>& sorted,
                                                  ListRuntimeState& runtime, double now,
                                                  RowSources* sources) {
  DrawingInput input;
  input.now = now;
  input.style = style_;
  input.filter = filter_bar_->filter();
  input.sources = sources;
  DrawResult result = drawing_.draw(sorted, runtime, input);

  // The count is read before apply_rows, so a change in the number of rows can be detected.
  const int rows_before = model_->rowCount();
  model_->apply_rows(std::move(result.rows));
  // The moved-from vector is cleared, so the returned result carries no rows, only the counts and
  // completions.
  result.rows.clear();
  if (model_->rowCount() != rows_before) table_->apply_row_density();
  filter_bar_->set_counts(result.counts);
  // Completions are emitted after the model and counts are updated, so slots already see the new
  // rows.
  for (const TorrentCompletion& completion : result.completions) emit torrent_completed(completion);
  return result;
}

void TorrentListPanel::_set_active_status_filter(std::string_view key) { filter_bar_->_set_active_status_filter(key); }

void TorrentListPanel::_clear_active_selection() {
  if (QItemSelectionModel* selection = table_->selectionModel()) {
    selection->clearSelection();
    // Resetting the current index as well leaves no row holding focus; NoUpdate keeps that step
    // from selecting anything.
    selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
  }
}

std::vector<std::string> TorrentListPanel::selected_hashes() const {
  std::vector<std::string> hashes;
  const QItemSelectionModel* selection = table_->selectionModel();
  if (selection == nullptr) return hashes;
  // selectedRows gives one index per fully selected row in the name column; rows with an empty
  // hash are skipped.
  for (const QModelIndex& index : selection->selectedRows(COL_NAME)) {
    const QString hash = index.data(TorrentTableModel::InfoHashRole).toString();
    if (!hash.isEmpty()) hashes.push_back(u8(hash));
  }
  return hashes;
}

}  // namespace qm
