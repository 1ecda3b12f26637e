/*
 * Drives the torrent list panel on its own, with no main window, by feeding hand-built status
 * snapshots to `_update_active_table` together with a tick time, and checks the table model, the
 * filter proxy, the table view and the filter bar. The shared `ListRuntimeState` holds the pause
 * and stop holds that `sort_statuses` and the category counts read, so changing a hold between
 * ticks reorders the rows. The tests cover several things: model and proxy invariants while rows
 * are added, removed and moved; keeping the selection and scroll position across large ticks; an
 * open name editor surviving a tick; completion being reported once; the filter reset and
 * debounce; reading and writing the stored layout; and the fixed colours of the progress bar.
 */
#include "ui/list/active_table_view.h"
#include "ui/list/status_filter_bar.h"
#include "session/list/table_layout.h"
#include "ui/list/torrent_filter_proxy.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"
#include "support/gui_application.h"
#include "support/wait.h"
#include "utils/text.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qm {
namespace {

using test::app;

// Gives a zero-padded, 40-digit lowercase hex number of i + 1; for example, i = 0 gives 39 zeros
// followed by "1". The buffer holds 40 digits plus the terminator.
std::string hash_for(int i) {
  char buffer[41];
  std::snprintf(buffer, sizeof buffer, "%040x", i + 1);
  return buffer;
}

// The torrents differ only in hash and name. Names are "torrent " plus 100000 + i, so the query
// "torrent 10000" matches exactly i = 0 to 9.
std::vector<TorrentStatus> snapshot(int count) {
  std::vector<TorrentStatus> statuses;
  for (int i = 0; i < count; ++i) {
    TorrentStatus status;
    status.info_hash = hash_for(i);
    status.name = "torrent " + std::to_string(100000 + i);
    status.total_size = 1 << 30;
    status.progress = 0.25;
    status.download_rate = 100000;
    status.num_peers = 3;
    status.eta_seconds = 600;
    statuses.push_back(status);
  }
  return statuses;
}

// The smallest config: English UI with every other setting left at its default.
Json config() { return Json{{"ui", {{"language", "en"}}}}; }

class TorrentListPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)app(); }
  // Shared across a test's ticks; its holds change the sort rank and category of torrents between
  // calls.
  ListRuntimeState runtime;
};

// A set, so selection comparisons ignore row order.
std::set<std::string> selected(const TorrentListPanel& panel) {
  const auto hashes = panel.selected_hashes();
  return {hashes.begin(), hashes.end()};
}

TEST_F(TorrentListPanelTest, model_and_filter_stay_consistent_through_inserts_removals_reorders_and_changes) {
  TorrentListPanel panel(config(), -1000.0);
  // The Fatal mode aborts at the first broken model invariant in either the source model or the
  // proxy, during every tick below.
  QAbstractItemModelTester model_check(panel.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  QAbstractItemModelTester proxy_check(panel.proxy(), QAbstractItemModelTester::FailureReportingMode::Fatal);

  auto statuses = snapshot(30);
  (void)panel._update_active_table(sort_statuses(statuses, runtime), runtime, 1.0);
  ASSERT_EQ(panel.model()->rowCount(), 30);

  // Scattered removals, new torrents and rank changes in one tick.
  statuses.erase(statuses.begin() + 20);
  statuses.erase(statuses.begin() + 10);
  statuses.erase(statuses.begin() + 2);
  auto extra = snapshot(34);
  // Appends the last four of 34, which are new hashes with names 100030 to 100033.
  statuses.insert(statuses.end(), extra.begin() + 30, extra.end());
  // One torrent completes and another is paused, so their sort ranks change within the same tick.
  statuses[0].progress = 1.0;
  runtime.holds.pause(statuses[5].info_hash);
  const auto sorted = sort_statuses(statuses, runtime);
  (void)panel._update_active_table(sorted, runtime, 2.0);
  ASSERT_EQ(panel.model()->rowCount(), static_cast<int>(sorted.size()));
  for (int row = 0; row < panel.model()->rowCount(); ++row) {
    EXPECT_EQ(panel.model()->row_at(row)->info_hash, sorted[static_cast<std::size_t>(row)].info_hash);
    EXPECT_EQ(panel.model()->row_of(sorted[static_cast<std::size_t>(row)].info_hash), row);
  }
  EXPECT_EQ(panel.model()->index(0, COL_NAME).data(TorrentTableModel::InfoHashRole).toString(),
            qs(sorted[0].info_hash));

  // Filtering by category, then a name query across categories.
  panel._set_active_status_filter("paused");
  EXPECT_EQ(panel.proxy()->rowCount(), 1);
  // The query is matched regardless of case and across every category. _apply_active_name_filter
  // is called directly instead of waiting for the debounce.
  panel.filter_bar()->search_box()->setText("TORRENT 10000");
  panel.filter_bar()->_apply_active_name_filter(false);
  EXPECT_EQ(panel.proxy()->rowCount(), 9);  // torrents 100000-100009 of every category, one of them removed
  panel.filter_bar()->search_box()->clear();
  panel.filter_bar()->_apply_active_name_filter(false);
  // Clearing the query brings back the paused-category filter, which stayed set underneath.
  EXPECT_EQ(panel.proxy()->rowCount(), 1);
  EXPECT_TRUE(panel.filter_bar()->button(StatusCategory::paused)->text().endsWith(QStringLiteral("(1)")));

  (void)panel._update_active_table({}, runtime, 3.0);
  EXPECT_EQ(panel.model()->rowCount(), 0);
  EXPECT_EQ(panel.filter_bar()->counts(), CategoryCounts{});
}

TEST_F(TorrentListPanelTest, a_tick_with_two_thousand_torrents_keeps_selection_scroll_and_changes_only_changed_rows) {
  TorrentListPanel panel(config(), -1000.0);
  panel.resize(1200, 700);
  panel.show();
  auto statuses = snapshot(2000);
  (void)panel._update_active_table(sort_statuses(statuses, runtime), runtime, 1.0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

  ActiveTableView* table = panel.table();
  QItemSelectionModel* selection = table->selectionModel();
  // Two neighbouring rows far down the list plus one near the top, so the selection spans regions
  // that are not visible together.
  const std::set<std::string> chosen{hash_for(1500), hash_for(1501), hash_for(42)};
  for (const std::string& h : chosen) {
    selection->select(panel.proxy()->mapFromSource(panel.model()->index(panel.model()->row_of(h), 0)),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  table->scrollTo(panel.proxy()->mapFromSource(panel.model()->index(panel.model()->row_of(hash_for(1500)), 0)),
                  QAbstractItemView::PositionAtTop);
  // Scrolling settles asynchronously, so this waits for a nonzero value before recording it.
  ASSERT_TRUE(test::pump_until([&] { return table->verticalScrollBar()->value() > 0; }));
  const int scroll = table->verticalScrollBar()->value();
  ASSERT_GT(scroll, 0);
  ASSERT_EQ(selected(panel), chosen);

  QSignalSpy resets(panel.model(), &QAbstractItemModel::modelReset);
  QSignalSpy changes(panel.model(), &QAbstractItemModel::dataChanged);
  // Every 20th of the 2000 rows changes, which is 100 rows. The tick must emit exactly 100
  // dataChanged signals and no reset.
  for (int i = 0; i < 2000; i += 20) statuses[static_cast<std::size_t>(i)].download_rate = 500000;  // 5% change
  (void)panel._update_active_table(sort_statuses(statuses, runtime), runtime, 2.0);
  ASSERT_TRUE(test::pump_queued());  // a deferred reset or scroll would have come by now
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(changes.count(), 100);
  EXPECT_EQ(selected(panel), chosen);
  EXPECT_EQ(table->verticalScrollBar()->value(), scroll);

  // A torrent changing rank moves its row; the selection follows the torrents.
  runtime.holds.pause(hash_for(1500));
  (void)panel._update_active_table(sort_statuses(statuses, runtime), runtime, 3.0);
  ASSERT_TRUE(test::pump_queued());
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(selected(panel), chosen);
  EXPECT_EQ(panel.model()->row_of(hash_for(1500)), 1999);
  EXPECT_EQ(table->verticalScrollBar()->value(), scroll);
}

TEST_F(TorrentListPanelTest, an_open_name_editor_survives_ticks_that_change_the_row) {
  TorrentListPanel panel(config(), -1000.0);
  // The Name column must be editable for edit() to open an editor.
  panel.model()->set_name_editable(true);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  auto statuses = snapshot(5);
  (void)panel._update_active_table(sort_statuses(statuses, runtime), runtime, 1.0);
  const QModelIndex name_cell = panel.proxy()->index(2, COL_NAME);
  panel.table()->edit(name_cell);
  ASSERT_TRUE(test::pump_until([&] { return !panel.table()->viewport()->findChildren<QLineEdit*>().isEmpty(); }));
  // The editor may not be registered as the cell's index widget; in that case the viewport must
  // hold exactly one line edit.
  auto* editor = qobject_cast<QLineEdit*>(panel.table()->indexWidget(name_cell));
  if (editor == nullptr) {
    const auto editors = panel.table()->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(editors.size(), 1);
    editor = editors.front();
  }
  editor->setText(QStringLiteral("new name in progress"));
  // The change hits the row being edited, the case most likely to close its editor.
  statuses[2].download_rate = 900000;
  statuses[2].num_peers = 9;
  (void)panel._update_active_table(sort_statuses(statuses, runtime), runtime, 2.0);
  ASSERT_TRUE(test::pump_queued());  // an editor closed by the tick would be gone by now
  ASSERT_EQ(panel.table()->viewport()->findChildren<QLineEdit*>().size(), 1);
  EXPECT_EQ(editor->text(), QStringLiteral("new name in progress"));

  QSignalSpy renames(panel.model(), &TorrentTableModel::rename_requested);
  // setData on the Name cell does not rename anything itself. It emits rename_requested with the
  // torrent's hash.
  EXPECT_TRUE(panel.model()->setData(panel.model()->index(2, COL_NAME), QStringLiteral("Renamed")));
  ASSERT_EQ(renames.count(), 1);
  EXPECT_EQ(renames.front().at(0).toString(), qs(statuses[2].info_hash));
}

TEST_F(TorrentListPanelTest, completion_is_emitted_once_per_completed_torrent) {
  TorrentListPanel panel(config(), -1000.0);
  QSignalSpy completed(&panel, &TorrentListPanel::torrent_completed);
  auto statuses = snapshot(3);
  (void)panel._update_active_table(statuses, runtime, 1.0);
  statuses[1].progress = 1.0;
  (void)panel._update_active_table(statuses, runtime, 2.0);
  (void)panel._update_active_table(statuses, runtime, 3.0);
  ASSERT_EQ(completed.count(), 1);
  EXPECT_EQ(completed.front().at(0).value<TorrentCompletion>().info_hash, statuses[1].info_hash);
}

TEST_F(TorrentListPanelTest, hiding_the_filter_bar_resets_the_filter_and_shows_every_row) {
  Json with_bar = config();
  TorrentListPanel panel(with_bar, -1000.0);
  // Stopping torrent 0 before the first tick puts exactly one row in the "stopped" category.
  runtime.holds.stop(hash_for(0));
  (void)panel._update_active_table(sort_statuses(snapshot(4), runtime), runtime, 1.0);
  panel._set_active_status_filter("stopped");
  EXPECT_EQ(panel.proxy()->rowCount(), 1);
  // An unknown key falls back to the "all" category.
  panel._set_active_status_filter("no such key");
  EXPECT_EQ(panel.filter_bar()->filter().category, StatusCategory::all);
  panel._set_active_status_filter("stopped");

  Json without_bar = config();
  without_bar["ui"]["show_status_filter_bar"] = "off";
  // Turning the bar off resets the filter to "all", checks its button and shows all 4 rows again.
  panel.apply_config(without_bar);
  EXPECT_EQ(panel.filter_bar()->filter().category, StatusCategory::all);
  EXPECT_TRUE(panel.filter_bar()->button(StatusCategory::all)->isChecked());
  EXPECT_EQ(panel.proxy()->rowCount(), 4);
}

TEST_F(TorrentListPanelTest, typing_in_the_search_box_waits_for_the_debounce_before_filtering) {
  TorrentListPanel panel(config(), -1000.0);
  (void)panel._update_active_table(sort_statuses(snapshot(12), runtime), runtime, 1.0);
  QSignalSpy filter_changes(panel.filter_bar(), &StatusFilterBar::filter_changed);
  // Setting the text does not filter at once. filter_changed only arrives after the debounce; the
  // wait allows up to 2 s, and the stored query is then trimmed and lowercased.
  panel.filter_bar()->search_box()->setText(QStringLiteral("  Torrent 100011 "));
  EXPECT_EQ(filter_changes.count(), 0);
  EXPECT_EQ(panel.proxy()->rowCount(), 12);
  ASSERT_TRUE(filter_changes.wait(2000));
  EXPECT_EQ(panel.filter_bar()->filter().query, "torrent 100011");
  EXPECT_EQ(panel.proxy()->rowCount(), 1);
}

TEST(TableLayoutTest, layout_reads_tolerantly_and_moves_widths_of_the_old_nine_column_layout) {
  // Stored in the old nine-column layout: hidden columns mix numbers and numeric strings with
  // junk, and widths include a string value, a bad key and out-of-range numbers.
  Json stored{{"ui",
               {{"active_table_density", "COMPACT"},
                {"active_table_hidden_columns", Json::array({0, 3, "5", 12, "x", 3})},
                {"active_table_column_widths", {{"0", 10}, {"6", 111}, {"7", "222"}, {"8", 5000}, {"bad", 99}}}}}};
  TableLayout layout = read_table_layout(stored);
  EXPECT_EQ(layout.density, RowDensity::compact);
  // Hidden columns keep only valid, distinct indices: 0 is dropped because the name column is
  // never hidden, and 12 and "x" are rejected.
  EXPECT_EQ(layout.hidden_columns, (std::set<int>{3, 5}));
  // Keys 6, 7 and 8 shift up by one to 7, 8 and 9. Width 10 is raised to 52 and 5000 is capped at
  // 1400, the string "222" is accepted, and "bad" is ignored.
  EXPECT_EQ(layout.widths, (std::map<int, int>{{0, 52}, {7, 111}, {8, 222}, {9, 1400}}));

  // A width for column 9 cannot come from the nine-column layout, whose indices run 0 to 8, so
  // these widths are read without the shift.
  stored["ui"]["active_table_column_widths"] = {{"8", 300}, {"9", 301}};
  EXPECT_EQ(read_table_layout(stored).widths, (std::map<int, int>{{8, 300}, {9, 301}}));

  Json written = Json::object();
  write_table_layout(written, layout);
  EXPECT_EQ(read_table_layout(written), layout);
  // The density is read regardless of case ("COMPACT") and written back in lowercase.
  EXPECT_EQ(written["ui"]["active_table_density"], "compact");

  // Normal density gives 40 for a size of 16 and rises to 44 for 30; compact gives 30 for 16, and
  // extra compact gives 23 for 17.
  EXPECT_EQ(row_height_for(RowDensity::normal, 16), 40);
  EXPECT_EQ(row_height_for(RowDensity::normal, 30), 44);
  EXPECT_EQ(row_height_for(RowDensity::compact, 16), 30);
  EXPECT_EQ(row_height_for(RowDensity::extra_compact, 17), 23);
}

TEST_F(TorrentListPanelTest, stored_layout_hides_columns_and_sets_widths_but_never_hides_the_name) {
  Json stored = config();
  stored["ui"]["active_table_hidden_columns"] = Json::array({0, 4});
  stored["ui"]["active_table_column_widths"] = {{"1", 60}, {"2", 400}};
  TorrentListPanel panel(stored, -1000.0);
  ActiveTableView* table = panel.table();
  // Column 0 appears in the stored hidden list, but the Name column stays visible.
  EXPECT_FALSE(table->isColumnHidden(COL_NAME));
  EXPECT_TRUE(table->isColumnHidden(COL_UP));
  // The stored width of 60 is raised to the column's minimum of 72.
  EXPECT_EQ(table->columnWidth(COL_SIZE), 72);  // not below the column's minimum
  EXPECT_EQ(table->columnWidth(COL_PROGRESS), 400);
  EXPECT_EQ(table->columnWidth(COL_STATE), 300);
  EXPECT_EQ(table->objectName(), QStringLiteral("activeTable"));
  EXPECT_EQ(panel.model()->headerData(COL_PEERS, Qt::Horizontal).toString(), QStringLiteral("Peers"));

  QSignalSpy saves(&panel, &TorrentListPanel::table_layout_changed);
  // Changing a width and flushing the pending save emits exactly one table_layout_changed, which
  // carries the new width.
  table->setColumnWidth(COL_ETA, 150);
  table->flush_layout_save();
  ASSERT_EQ(saves.count(), 1);
  EXPECT_EQ(saves.front().at(0).value<TableLayout>().widths.at(COL_ETA), 150);
}

TEST_F(TorrentListPanelTest, progress_bar_is_painted_in_the_fixed_colours_of_its_state) {
  TorrentListPanel panel(config(), -1000.0);
  panel.resize(1400, 400);
  auto statuses = snapshot(2);
  statuses[0].progress = 0.0;
  runtime.holds.pause(statuses[1].info_hash);
  // Both torrents are at zero progress, and only the pause hold differs, so any colour difference
  // comes from the state alone.
  statuses[1].progress = 0.0;
  (void)panel._update_active_table(statuses, runtime, 1.0);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const QImage image = panel.table()->viewport()->grab().toImage();
  const auto colour_in_bar = [&](int proxy_row) {
    const QRect cell = panel.table()->visualRect(panel.proxy()->index(proxy_row, COL_PROGRESS));
    // Left part of the bar, away from the border and the centred text.
    return image.pixelColor(cell.left() + 20, cell.center().y()).rgb() & 0xFFFFFFU;
  };
  EXPECT_EQ(colour_in_bar(panel.model()->row_of(statuses[0].info_hash)), 0xD3DBE8u);
  EXPECT_EQ(colour_in_bar(panel.model()->row_of(statuses[1].info_hash)), 0xEDE0BBu);
}

}  // namespace
}  // namespace qm
