/*
 * Sets up a read-only QTableView that selects whole rows, and keeps a TableLayout in step with
 * what the user does to the table. apply_layout pushes a stored layout onto the column visibility,
 * column widths and row height. User resizes and header-menu choices edit layout_ and restart a
 * single-shot 350 ms timer, so a burst of changes produces one layout_save_requested carrying the
 * latest layout. The applying_ flag marks widths that the code sets itself, so on_section_resized
 * does not record them as user edits. flush_layout_save lets the owner emit a pending save at
 * once.
 */
#include "ui/list/active_table_view.h"

#include "session/list/torrent_drawing_state.h"
#include "session/list/torrent_presentation.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QMenu>
#include <QPalette>

#include <algorithm>

namespace qm {

namespace {

// Looks up the translated string for key in the given language and converts it to a QString for
// menu labels.
QString text(const std::string& language, const char* key) { return qs(t_in(language, key)); }

}  // namespace

ActiveTableView::ActiveTableView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("activeTable"));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setShowGrid(false);
  setAlternatingRowColors(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Selected rows read in white on the theme's selection colour.
  QPalette colours = palette();
  colours.setColor(QPalette::HighlightedText, Qt::white);
  setPalette(colours);
  verticalHeader()->setVisible(false);
  // With Fixed sections, every row takes the default section size that apply_row_density sets, and
  // rows cannot be resized one by one.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(18);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  // The header's own floor matches the lower bound that on_section_resized clamps stored widths
  // to.
  horizontalHeader()->setMinimumSectionSize(MIN_STORED_COLUMN_WIDTH);
  connect(horizontalHeader(), &QHeaderView::customContextMenuRequested, this, &ActiveTableView::show_header_menu);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, &ActiveTableView::on_section_resized);

  // Each restart pushes the save 350 ms further out. The lambda reads layout_ when it fires, so it
  // emits the latest state rather than the state at scheduling time.
  save_timer_.setSingleShot(true);
  save_timer_.setInterval(350);
  connect(&save_timer_, &QTimer::timeout, this, [this] { emit layout_save_requested(layout_); });
}

void ActiveTableView::apply_layout(const TableLayout& layout) {
  layout_ = layout;
  // The name column is never hidden, even if the stored layout lists it. Erasing it from layout_
  // also keeps it out of later saves.
  layout_.hidden_columns.erase(COL_NAME);
  // setColumnWidth below emits sectionResized. With applying_ set, on_section_resized ignores
  // those signals, so restoring a layout neither rewrites widths nor schedules a save.
  applying_ = true;
  for (int column = 0; column < TORRENT_COLUMN_COUNT; ++column) {
    setColumnHidden(column, layout_.hidden_columns.count(column) != 0);
    const auto stored = layout_.widths.find(column);
    // A stored width is raised to the column's minimum; for example, a stored 20 with a minimum of
    // 40 shows as 40. Columns with no stored width get their default. The stored map itself is
    // left unchanged.
    const int width = stored != layout_.widths.end() ? std::max(stored->second, minimum_column_width(column))
                                                     : default_column_width(column);
    setColumnWidth(column, width);
  }
  applying_ = false;
  apply_row_density();
}

void ActiveTableView::apply_row_density() {
  // Height comes from the density and the current font's line height. It is set only when it
  // differs, so repeated calls cost nothing.
  const int height = row_height_for(layout_.density, fontMetrics().height());
  if (verticalHeader()->defaultSectionSize() != height) verticalHeader()->setDefaultSectionSize(height);
}

void ActiveTableView::flush_layout_save() {
  // An idle timer means nothing is pending, so no save is emitted.
  if (!save_timer_.isActive()) return;
  save_timer_.stop();
  emit layout_save_requested(layout_);
}

void ActiveTableView::on_section_resized(int column, int /*old_size*/, int new_size) {
  // Ignores resizes made by the code itself, sections outside the torrent columns, and sizes of
  // zero or less, such as the 0 a hidden section reports.
  if (applying_ || column < 0 || column >= TORRENT_COLUMN_COUNT || new_size <= 0) return;
  const int minimum = minimum_column_width(column);
  // A drag below the column's minimum is pushed back to it; applying_ keeps that corrective
  // setColumnWidth from re-entering this handler.
  if (new_size < minimum) {
    applying_ = true;
    setColumnWidth(column, minimum);
    applying_ = false;
    new_size = minimum;
  }
  // The stored value is clamped to the storable range, so a column dragged wider than
  // MAX_STORED_COLUMN_WIDTH stays wide on screen but is saved at the maximum.
  layout_.widths[column] = std::clamp(new_size, MIN_STORED_COLUMN_WIDTH, MAX_STORED_COLUMN_WIDTH);
  schedule_layout_save();
}

void ActiveTableView::schedule_layout_save() { save_timer_.start(); }

void ActiveTableView::show_header_menu(const QPoint& position) {
  QMenu menu(this);
  QMenu* density_menu = menu.addMenu(text(language_, "table_density"));
  // The group makes the three density entries exclusive. It is parented to the submenu, so it is
  // destroyed with the stack menu when this function returns.
  auto* density_group = new QActionGroup(density_menu);
  const std::array<std::pair<RowDensity, QString>, 3> densities{
      std::pair{RowDensity::normal, text(language_, "table_density_normal")},
      std::pair{RowDensity::compact, text(language_, "table_density_compact")},
      std::pair{RowDensity::extra_compact, text(language_, "table_density_extra_compact")}};
  for (const auto& [density, label] : densities) {
    QAction* action = density_menu->addAction(label);
    action->setCheckable(true);
    action->setChecked(layout_.density == density);
    density_group->addAction(action);
    // The init-capture copies the density by value, because a structured binding cannot be
    // captured by name before C++20.
    connect(action, &QAction::triggered, this, [this, density = density] {
      layout_.density = density;
      apply_row_density();
      schedule_layout_save();
    });
  }
  QMenu* columns_menu = menu.addMenu(text(language_, "table_columns"));
  // Column 0 gets no entry, so it cannot be hidden from this menu.
  for (int column = 1; column < TORRENT_COLUMN_COUNT; ++column) {
    // Titles come from the model's header data; without a model the entries are blank.
    const QString title = model() != nullptr ? model()->headerData(column, Qt::Horizontal).toString() : QString();
    QAction* action = columns_menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(layout_.hidden_columns.count(column) == 0);
    connect(action, &QAction::toggled, this, [this, column](bool shown) {
      if (shown) layout_.hidden_columns.erase(column);
      else layout_.hidden_columns.insert(column);
      setColumnHidden(column, !shown);
      schedule_layout_save();
    });
  }
  menu.addSeparator();
  connect(menu.addAction(text(language_, "table_reset_columns")),
          &QAction::triggered, this, [this] {
            // A default TableLayout with only the current density kept clears hidden columns and
            // stored widths. apply_layout then falls back to default widths with its resize
            // signals suppressed, so the save has to be scheduled explicitly.
            TableLayout reset;
            reset.density = layout_.density;
            apply_layout(reset);
            schedule_layout_save();
          });
  // exec blocks until the menu closes; the click position is mapped from the header viewport to
  // screen coordinates.
  menu.exec(horizontalHeader()->viewport()->mapToGlobal(position));
}

}  // namespace qm
