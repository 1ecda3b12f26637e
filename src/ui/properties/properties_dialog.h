#pragma once
// The torrent properties dialog: General, Peers (the summary, the totals,
// the note and the peers table), Trackers (the editor and the DHT switch),
// Tracker data, Pieces and Files. It only shows and forwards: the payload
// and the edits go through PropertiesSource, the rows come from the table
// rules, and each tab's model updates in place on the live refresh, so a
// selection, a scroll position or the tracker editor survive every tick.
#include "session/properties/keyed_rows_model.h"
#include "session/properties/properties_source.h"
#include "session/properties/properties_tables.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace qm {

class SessionPersistence;

// The piece map: one square per run of pieces, painted in one pass.
class PieceMapView final : public QWidget {
  Q_OBJECT

 public:
  explicit PieceMapView(QWidget* parent = nullptr);
  void set_cells(std::vector<PieceCell> cells);
  [[nodiscard]] const std::vector<PieceCell>& cells() const { return cells_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<PieceCell> cells_;
};

class TorrentPropertiesDialog final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int LIVE_INTERVAL_MS = 3000;
  static constexpr int MAX_PIECE_CELLS = 2400;

  struct Hooks {
    // Re-announces the torrent (refused during the cool-down).
    std::function<void()> refresh_trackers;
    // Seconds until the re-announce may run again.
    std::function<int()> cooldown_left;
    std::function<double()> now;
  };

  TorrentPropertiesDialog(PropertiesSource& source, std::string info_hash, std::string title,
                          SessionPersistence* session, Hooks hooks, QWidget* parent = nullptr);
  ~TorrentPropertiesDialog() override;

  // One live refresh now (what the timer runs).
  void refresh_live();
  // The editor's list as it would be applied.
  [[nodiscard]] std::vector<std::string> trackers() const;
  [[nodiscard]] bool dht_enabled() const;
  // What OK did last (for tests and the window).
  [[nodiscard]] const PropertiesApplyResult& last_apply() const { return last_apply_; }

  [[nodiscard]] QTabWidget* tabs() const { return tabs_; }
  [[nodiscard]] QTableView* peers_view() const { return peers_view_; }
  [[nodiscard]] QTableView* trackers_view() const { return trackers_view_; }
  [[nodiscard]] QTableView* general_view() const { return general_view_; }
  [[nodiscard]] QTableView* files_view() const { return files_view_; }
  [[nodiscard]] KeyedRowsModel* peers_model() const { return peers_model_; }
  [[nodiscard]] KeyedRowsModel* trackers_model() const { return trackers_model_; }
  [[nodiscard]] PieceMapView* piece_map() const { return piece_map_; }
  [[nodiscard]] QPlainTextEdit* tracker_editor() const { return editor_; }
  [[nodiscard]] QCheckBox* dht_switch() const { return dht_; }
  [[nodiscard]] QLabel* summary_label() const { return summary_; }
  [[nodiscard]] QLabel* totals_label() const { return totals_; }
  [[nodiscard]] QLabel* pieces_label() const { return pieces_summary_; }
  [[nodiscard]] QPushButton* refresh_button() const { return refresh_button_; }

  void accept() override;

 signals:
  // An edit failed; the window shows `text` under the title dialog_error.
  void apply_failed(const QString& text);

 private:
  QWidget* build_general();
  QWidget* build_peers();
  QWidget* build_trackers();
  QWidget* build_tracker_data();
  QWidget* build_pieces();
  QWidget* build_files();
  QTableView* make_table(KeyedRowsModel* model);
  void show_payload(const PropertiesPayload& payload);
  void show_peers();
  void show_trackers();
  void update_refresh_button();
  void on_tab_changed(int index);
  [[nodiscard]] std::string t(std::string_view key) const;
  [[nodiscard]] double now() const;

  PropertiesSource& source_;
  std::string info_hash_;
  SessionPersistence* session_;
  Hooks hooks_;
  std::string language_;
  PeerSort peer_sort_;
  TrackerTableState tracker_state_;
  std::vector<PeerRecord> last_peers_;
  double last_peers_time_ = -1e9;
  std::vector<TrackerRecord> last_trackers_;
  SwarmTotals last_swarm_;
  double last_auto_refresh_ = -1e9;
  PropertiesApplyResult last_apply_;

  QTabWidget* tabs_ = nullptr;
  QWidget* tracker_data_tab_ = nullptr;
  QWidget* peers_tab_ = nullptr;
  KeyedRowsModel* general_model_ = nullptr;
  KeyedRowsModel* peers_model_ = nullptr;
  KeyedRowsModel* trackers_model_ = nullptr;
  KeyedRowsModel* files_model_ = nullptr;
  QTableView* general_view_ = nullptr;
  QTableView* peers_view_ = nullptr;
  QTableView* trackers_view_ = nullptr;
  QTableView* files_view_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* totals_ = nullptr;
  QLabel* pieces_summary_ = nullptr;
  PieceMapView* piece_map_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QCheckBox* dht_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QTimer* live_timer_ = nullptr;
  QTimer* button_timer_ = nullptr;
};

}  // namespace qm
