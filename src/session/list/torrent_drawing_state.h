#pragma once
// The drawing step of the refresh tick without any widget: turns the sorted
// status snapshot into display rows and keeps the per-torrent display state
// that smooths what the engine reports (progress memory, the rate fallback,
// remembered seeds and peers, masking right after start), the monotonic
// all-time counters, completion detection and the traffic of this run.
// Time is passed in as seconds; nothing here reads a clock.
#include "core/records.h"
#include "session/list_runtime_state.h"
#include "session/list/progress_bar_style.h"
#include "session/list/torrent_presentation.h"
#include "session/transfer_counters.h"

#include <QMetaType>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

// The table's ten columns, in order.
enum TorrentColumn : int {
  COL_NAME = 0,
  COL_SIZE,
  COL_PROGRESS,
  COL_DOWN,
  COL_UP,
  COL_SEEDS,
  COL_PEERS,
  COL_ETA,
  COL_UPLOADED,
  COL_STATE,
  TORRENT_COLUMN_COUNT
};

// Rates under this many bytes per second are shown as 0 so idle rows don't flicker.
inline constexpr double DISPLAY_RATE_FLOOR = 2048.0;
// Right after the window opens, unchanged figures are masked this long.
inline constexpr double STARTUP_MASK_SEC = 12.0;

struct SwarmCounts {
  int seeds_connected = 0;
  int seeds_total = 0;
  int peers_connected = 0;
  int peers_total = 0;
};

// One row as the table shows it, with the figures behind the texts.
struct DisplayRow {
  std::string info_hash;
  std::string display_name;
  std::string folded_name;  // for the name search
  std::string name_text;    // "   " + "● " when pinned + display name
  std::string size_text;
  int percent = 0;
  BarState bar_state = BarState::downloading;
  std::string down_text;
  std::string up_text;
  std::string seeds_text;
  std::string peers_text;
  std::string eta_text;
  std::string uploaded_text;
  StatusDisplay status;
  StatusCategory category = StatusCategory::downloading;
  bool pinned = false;
  bool missing = false;
  bool in_scope = true;
  bool visible = true;

  double progress = 0.0;
  std::int64_t total_size = 0;
  double down_rate = 0.0;
  double up_rate = 0.0;
  SwarmCounts swarm;
  bool masked = false;
  std::int64_t uploaded_total = 0;
  std::int64_t downloaded_total = 0;
};

// A torrent finished downloading during this run. `after_recheck` is set
// when the completion came out of a recheck (no completion notice then).
struct TorrentCompletion {
  std::string info_hash;
  std::string display_name;
  bool after_recheck = false;
};

struct TrafficTotals {
  double down_rate = 0.0;  // sum of the displayed rates, bytes/s
  double up_rate = 0.0;
  double interval_sec = 0.0;  // seconds since the previous draw (0 on the first)
  double down_bytes = 0.0;    // down_rate * interval_sec
  double up_bytes = 0.0;
};

// What other parts of the window tell the drawing about a row. The
// defaults: the engine's name, no missing-file probe, the engine's swarm figures.
class RowSources {
 public:
  virtual ~RowSources() = default;
  [[nodiscard]] virtual std::string display_name(const TorrentStatus& status) const { return status.name; }
  // The missing-file probe: called for a torrent that is not checking, has no
  // path-change record and is not in the recheck tracker; it may set or clear
  // the missing marks of the runtime state.
  virtual void probe_missing(const TorrentStatus& /*status*/, double /*progress*/) {}
  // Whether swarm_counts answers at all (the drawing then asks whether the row shows).
  [[nodiscard]] virtual bool has_swarm_counts() const { return false; }
  // Connected counts and swarm totals of a visible, unmasked row; nothing
  // keeps the engine's figures.
  [[nodiscard]] virtual std::optional<SwarmCounts> swarm_counts(const TorrentStatus& /*status*/, int /*seeds*/,
                                                                int /*peers*/) {
    return std::nullopt;
  }
};

struct DrawingInput {
  double now = 0.0;
  PresentationStyle style;
  ListFilter filter;
  RowSources* sources = nullptr;  // null: the defaults
};

struct DrawResult {
  std::vector<DisplayRow> rows;  // in snapshot order
  std::vector<TorrentCompletion> completions;
  std::vector<std::string> forgotten;  // gone torrents whose state was dropped here
  CategoryCounts counts{};
  int in_scope_count = 0;
  int visible_count = 0;
  bool order_changed = false;
  TrafficTotals traffic;
};

class TorrentDrawingState final : public TransferCounters {
 public:
  explicit TorrentDrawingState(double window_created_at);

  // Draws the sorted snapshot. Changes the runtime state only where the
  // drawing is responsible: a removal mark of a torrent that is still listed
  // is dropped, a path-change record gets its paced estimate, and gone
  // torrents are forgotten (their holds, queue places, marks and records).
  [[nodiscard]] DrawResult draw(const std::vector<TorrentStatus>& sorted, ListRuntimeState& runtime,
                                const DrawingInput& input);

  // All-time counters of this run (persisted with the session entries).
  [[nodiscard]] std::optional<std::int64_t> uploaded_counter(const std::string& info_hash) const override;
  [[nodiscard]] std::optional<std::int64_t> downloaded_counter(const std::string& info_hash) const override;
  [[nodiscard]] const HashSet& session_completed_hashes() const { return _session_completed_hashes; }
  [[nodiscard]] double session_down_bytes() const { return _session_down_bytes; }
  [[nodiscard]] double session_up_bytes() const { return _session_up_bytes; }
  [[nodiscard]] const std::vector<std::string>& last_sorted_order() const { return _last_sorted_order; }

 private:
  struct RateSample {
    double done_bytes = 0.0;
    double uploaded_bytes = 0.0;
    double ts = 0.0;
  };
  struct PeerStats {
    int seeds = 0;
    int peers = 0;
    double ts = 0.0;
  };
  struct MaskSample {
    std::array<double, 6> values{};
    bool released = false;
  };

  void forget_gone(const std::vector<TorrentStatus>& sorted, ListRuntimeState& runtime, double now,
                   DrawResult& result);

  double window_created_at_ = 0.0;
  HashSet _checking_hashes;
  std::unordered_map<std::string, double> _last_progress;
  std::unordered_map<std::string, RateSample> _last_rate_sample;
  std::unordered_map<std::string, PeerStats> _last_peer_stats;
  std::unordered_map<std::string, MaskSample> startup_mask_;
  std::unordered_map<std::string, std::int64_t> _session_uploaded_runtime;
  std::unordered_map<std::string, std::int64_t> _session_downloaded_runtime;
  HashSet _session_initial_completed_hashes;
  HashSet _session_observed_incomplete_hashes;
  HashSet _session_completed_hashes;
  double _session_down_bytes = 0.0;
  double _session_up_bytes = 0.0;
  std::optional<double> _last_stat_ts;
  std::vector<std::string> _last_sorted_order;
};

// Figures of a session entry the drawing reads; values of the wrong type count as 0 or false.
struct SessionFigures {
  std::int64_t total_size = 0;
  std::int64_t downloaded_total = 0;
  std::int64_t uploaded_total = 0;
  bool was_complete = false;
};
[[nodiscard]] SessionFigures session_figures(const Json* entry);

// The Progress column's percent: progress, or the known checking progress
// while the bar shows a check.
[[nodiscard]] std::optional<double> normalize_checking_progress(double value);

// "3(17)": connected, then the total, never smaller than the connected count.
[[nodiscard]] std::string swarm_text(int connected, int total);

}  // namespace qm

Q_DECLARE_METATYPE(qm::TorrentCompletion)
