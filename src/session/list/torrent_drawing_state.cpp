/*
 * Turns the sorted engine snapshot into one DisplayRow per torrent with a non-empty hash,
 * smoothing the engine figures with per-hash state kept across draws. Every map and set here is
 * keyed by info hash; draw reads and updates them in a fixed order per row (progress fallback,
 * rate samples, startup mask, peer memory, counters, completion test), and forget_gone then drops
 * the state of torrents no longer listed. The runtime state is shared: draw reads its holds, scans
 * and marks, lets the row sources set missing marks mid-row, and clears marks for torrents that
 * are gone. Each call's `now` is compared with the previous draw's to get the interval for
 * counters and traffic.
 */
#include "session/list/torrent_drawing_state.h"

#include "utils/config_reading.h"
#include "utils/format.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace qm {

namespace {

// How long a remembered non-zero seeds/peers pair stands in for zeros.
constexpr double PEER_MEMORY_SEC = 12.0;
// Longer memories: 120 seconds while the row shows a rate, a day while the torrent is held.
constexpr double PEER_MEMORY_ACTIVE_SEC = 120.0;
constexpr double PEER_MEMORY_HELD_SEC = 86400.0;
// Pace of the estimated progress of a path-change recheck: 80 MiB per second.
constexpr double PACED_CHECK_BYTES_PER_SEC = 83886080.0;

// A missing key, a non-integer value and a negative value all read as 0.
std::int64_t entry_int(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return 0;
  const auto value = read_whole_number(*it);
  return value && *value > 0 ? *value : 0;
}

// Only a real JSON boolean counts; a string "true" or the number 1 reads as false.
bool entry_bool(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

// Rates under DISPLAY_RATE_FLOOR are formatted as 0: 1500 B/s shows as zero, 4096 B/s shows as is.
std::string rate_text(double rate, const std::string& language) {
  return format_rate(rate < DISPLAY_RATE_FLOOR ? 0.0 : rate, language);
}

// NaN, infinities and non-positive values give 0; the cap at 9.0e18 stays under the int64 maximum
// (about 9.22e18), so the cast cannot overflow.
std::int64_t to_counter(double value) {
  if (!std::isfinite(value) || value <= 0.0) return 0;
  if (value >= 9.0e18) return static_cast<std::int64_t>(9.0e18);
  return static_cast<std::int64_t>(value);
}

}  // namespace

// A null pointer or a non-object entry gives all zeros and false.
SessionFigures session_figures(const Json* entry) {
  SessionFigures figures;
  if (entry == nullptr || !entry->is_object()) return figures;
  figures.total_size = entry_int(*entry, "total_size");
  figures.downloaded_total = entry_int(*entry, "downloaded_total");
  figures.uploaded_total = entry_int(*entry, "uploaded_total");
  figures.was_complete = entry_bool(*entry, "was_complete");
  return figures;
}

// Accepts a fraction, a percent or parts per million: 0.5, 50 and 500000 all give 0.5; negative,
// non-finite and values over 1000000 give nullopt.
std::optional<double> normalize_checking_progress(double value) {
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  if (value > 1000000.0) return std::nullopt;
  if (value > 100.0) value /= 1000000.0;
  else if (value > 1.0) value /= 100.0;
  return std::clamp(value, 0.0, 1.0);
}

// Example: swarm_text(5, 3) gives "5(5)" and swarm_text(-1, 4) gives "0(4)".
std::string swarm_text(int connected, int total) {
  connected = std::max(0, connected);
  return std::to_string(connected) + "(" + std::to_string(std::max(connected, total)) + ")";
}

// The creation time is the origin of the startup mask window, STARTUP_MASK_SEC long.
TorrentDrawingState::TorrentDrawingState(double window_created_at) : window_created_at_(window_created_at) {}

// nullopt for a hash that has not been drawn yet or whose state was forgotten.
std::optional<std::int64_t> TorrentDrawingState::uploaded_counter(const std::string& info_hash) const {
  const auto it = _session_uploaded_runtime.find(info_hash);
  if (it == _session_uploaded_runtime.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> TorrentDrawingState::downloaded_counter(const std::string& info_hash) const {
  const auto it = _session_downloaded_runtime.find(info_hash);
  if (it == _session_downloaded_runtime.end()) return std::nullopt;
  return it->second;
}

// Rows come out in snapshot order; the per-row state is updated in place, so calling draw twice
// with the same `now` still advances the paced path-change estimate and the peer memory
// timestamps.
DrawResult TorrentDrawingState::draw(const std::vector<TorrentStatus>& sorted, ListRuntimeState& runtime,
                                     const DrawingInput& input) {
  DrawResult result;
  const double now = input.now;
  const PresentationStyle& style = input.style;
  RowSources default_sources;
  // Without caller sources the base RowSources applies: engine name, no missing-file probe and no
  // swarm counts.
  RowSources& sources = input.sources != nullptr ? *input.sources : default_sources;

  // The size test comes first so std::equal never reads past the end of the stored order; two
  // empty lists count as unchanged.
  result.order_changed = sorted.size() != _last_sorted_order.size() ||
                         !std::equal(sorted.begin(), sorted.end(), _last_sorted_order.begin(),
                                     [](const TorrentStatus& s, const std::string& h) { return s.info_hash == h; });
  if (result.order_changed) {
    _last_sorted_order.clear();
    _last_sorted_order.reserve(sorted.size());
    for (const TorrentStatus& status : sorted) _last_sorted_order.push_back(status.info_hash);
  }

  // 0 on the first draw, and a clock that goes backwards gives 0 instead of a negative interval.
  const double stat_dt = _last_stat_ts ? std::max(0.0, now - *_last_stat_ts) : 0.0;
  const bool in_mask_window = now - window_created_at_ < STARTUP_MASK_SEC;
  // Once the window is over the mask map is emptied, so no row is masked again.
  if (!in_mask_window && !startup_mask_.empty()) startup_mask_.clear();

  result.rows.reserve(sorted.size());
  double total_down = 0.0;
  double total_up = 0.0;

  for (const TorrentStatus& status : sorted) {
    const std::string& h = status.info_hash;
    // A row without a hash gets no row, no counts and no state.
    if (h.empty()) continue;

    double down = std::max<double>(0.0, static_cast<double>(status.download_rate));
    double up = std::max<double>(0.0, static_cast<double>(status.upload_rate));
    const bool checking = status.checking;
    const bool scanning = runtime._scan_running.count(h) != 0;
    const bool held = runtime.is_held(h);
    const bool stopped = runtime.holds.is_stopped_user(h);
    const bool recheck_tracked = runtime._recheck_tracked.count(h) != 0;
    const auto path_change_it = runtime._path_change_recheck_pending.find(h);
    const bool path_change = path_change_it != runtime._path_change_recheck_pending.end();

    double progress = normalize_progress(status.progress);

    std::string name = sources.display_name(status);
    if (name.empty()) name = status.name;
    std::string folded = fold_case(name);
    // Only the swarm-count lookup needs to know before the probe whether the row shows.
    const bool visible_before = sources.has_swarm_counts() &&
                                row_visible(input.filter, active_status_category(status, runtime), folded);

    const SessionFigures figures = session_figures(runtime.session_entry(h));
    // A held torrent reporting no progress falls back to the session entry: downloaded 300 of 1200
    // bytes gives 0.25; with no sizes but was_complete set it shows as complete.
    if (held && progress <= 0.0) {
      if (figures.total_size > 0 && figures.downloaded_total > 0) {
        progress = std::clamp(static_cast<double>(figures.downloaded_total) / static_cast<double>(figures.total_size),
                              0.0, 1.0);
      } else if (figures.was_complete) {
        progress = 1.0;
      }
    }

    // Size fallbacks, in order: engine size, session size, downloaded total of a completed
    // torrent, then downloaded/progress, e.g. 500 MB at progress 0.25 estimates 2000 MB; the
    // 0.0001 floor keeps the division bounded.
    double total_size = static_cast<double>(status.total_size);
    if (total_size <= 0.0) total_size = static_cast<double>(figures.total_size);
    if (total_size <= 0.0 && figures.was_complete && figures.downloaded_total > 0) {
      total_size = static_cast<double>(figures.downloaded_total);
    }
    if (total_size <= 0.0 && progress > 0.0) {
      total_size = static_cast<double>(figures.downloaded_total) / std::max(progress, 0.0001);
    }

    const auto previous_it = _last_progress.find(h);
    const bool drawn_before = previous_it != _last_progress.end();
    const double previous_progress = drawn_before ? previous_it->second : progress;
    // A torrent already complete the first time it is drawn is recorded here, which keeps it from
    // ever producing a completion notice while its state is kept.
    if (!drawn_before && (figures.was_complete || progress >= 1.0 || status.is_seed)) {
      _session_initial_completed_hashes.insert(h);
    }

    const double done_bytes = total_size * progress;
    const double uploaded_bytes = static_cast<double>(std::max<std::int64_t>(0, status.total_uploaded));
    // During a check the sample is left as it was, so the first draw after a check measures from
    // the last sample before it.
    if (!checking) {
      const auto [sample_it, first_sample] = _last_rate_sample.try_emplace(h);
      if (!first_sample) {
        const RateSample& sample = sample_it->second;
        const double dt = std::max(0.1, now - sample.ts);
        // When the engine reports no download rate but done bytes grew, the rate is measured
        // instead: 10 MiB more over 2 seconds gives 5 MiB/s; the 0.1-second floor on dt keeps
        // near-simultaneous draws from giving huge rates.
        if (status.download_rate <= 0 && done_bytes > sample.done_bytes && progress < 1.0 && !status.is_seed) {
          down = (done_bytes - sample.done_bytes) / dt;
        }
        // Upload can only be raised by the measurement, never lowered below the engine rate.
        if (uploaded_bytes > sample.uploaded_bytes) up = std::max(up, (uploaded_bytes - sample.uploaded_bytes) / dt);
      }
      sample_it->second = {done_bytes, uploaded_bytes, now};
    }

    int seeds = std::max(0, status.num_seeds);
    int peers = std::max(0, status.num_peers);
    bool masked = false;
    // On the first draw of a hash in the window the row is masked and its six figures stored; it
    // stays masked while later draws report exactly the same figures, and the first change
    // releases it for the rest of the window.
    if (in_mask_window) {
      const std::array<double, 6> values{done_bytes,
                                         uploaded_bytes,
                                         static_cast<double>(status.download_rate),
                                         static_cast<double>(status.upload_rate),
                                         static_cast<double>(seeds),
                                         static_cast<double>(peers)};
      const auto [mask_it, first_seen] = startup_mask_.try_emplace(h);
      MaskSample& mask = mask_it->second;
      if (!mask.released && !first_seen && mask.values != values) mask.released = true;
      masked = !mask.released;
      mask.values = values;
    }
    if (!masked) {
      // A non-zero pair is remembered; a zero pair is replaced by the remembered one while it is
      // younger than the limit, and an expired memory is erased so it is not checked again. Masked
      // rows neither use nor refresh the memory.
      if (seeds > 0 || peers > 0) {
        _last_peer_stats[h] = {seeds, peers, now};
      } else if (const auto remembered = _last_peer_stats.find(h); remembered != _last_peer_stats.end()) {
        double limit = PEER_MEMORY_SEC;
        if (held) limit = PEER_MEMORY_HELD_SEC;
        else if (down > 0.0 || up > 0.0) limit = PEER_MEMORY_ACTIVE_SEC;
        if (now - remembered->second.ts < limit) {
          seeds = remembered->second.seeds;
          peers = remembered->second.peers;
        } else {
          _last_peer_stats.erase(remembered);
        }
      }
    }

    // Connected and total start equal; sources replace them only for a row that was visible before
    // the probe and is not masked.
    SwarmCounts swarm{seeds, seeds, peers, peers};
    if (visible_before && !masked) {
      if (const auto counts = sources.swarm_counts(status, seeds, peers)) swarm = *counts;
    }

    // A row seen incomplete outside any check loses its checking mark, so a later completion is
    // not taken as coming out of a recheck, and becomes eligible for a completion notice.
    if (!checking && !scanning && !path_change && progress < 1.0) {
      _checking_hashes.erase(h);
      _session_observed_incomplete_hashes.insert(h);
    }

    // The probe runs before is_missing is read, so marks it sets or clears take effect in this
    // same draw.
    if (!checking && !path_change && !recheck_tracked) sources.probe_missing(status, progress);
    const bool missing = runtime.is_missing(h);

    if (stopped) {
      down = 0.0;
      up = 0.0;
    } else if (held) {
      down = 0.0;
    }
    if (missing) {
      down = 0.0;
      up = 0.0;
      swarm = {};
    }
    if (checking || scanning || path_change) _checking_hashes.insert(h);
    if (checking || scanning || path_change || masked) {
      down = 0.0;
      up = 0.0;
      swarm = {};
    }
    // Totals are summed after all zeroing, so the traffic figures match the rates the rows show.
    total_down += down;
    total_up += up;

    // Precedence: missing, then scan, path change or tracked recheck, then scan-blocked or
    // stopped, then paused or errored, then any other check, then seeding; a plain engine check
    // therefore shows as paused when the torrent is paused.
    BarState bar = BarState::downloading;
    if (missing) bar = BarState::missing;
    else if (scanning || path_change || (checking && recheck_tracked)) bar = BarState::checking;
    else if (runtime._scan_blocked.count(h) != 0 || stopped) bar = BarState::stopped;
    else if (runtime.holds.is_paused_user(h) || runtime.holds.is_paused_queue(h) || !status.error.empty()) {
      bar = BarState::paused;
    }
    else if (checking) bar = BarState::checking;
    else if (progress >= 1.0 || status.is_seed) bar = BarState::seeding;

    // Example: progress 0.424 shows 42.
    int percent = static_cast<int>(std::clamp(std::lround(progress * 100.0), 0L, 100L));
    std::optional<double> checking_fraction;
    if (bar == BarState::checking) checking_fraction = normalize_checking_progress(status.checking_progress);
    if (checking_fraction) percent = static_cast<int>(std::clamp(std::lround(*checking_fraction * 100.0), 0L, 100L));
    // Without a real checking figure a path-change recheck gets a paced estimate stored on its
    // record: expected time is size / 80 MiB/s clamped to 8..180 s, so 4 GiB gives 51.2 s; the
    // shown percent targets elapsed/expected of 95, and each draw also advances it by 2 (4 while
    // the engine checks), never past 95. From a shown 12 with target 19, the next value is 19.
    if (path_change && !checking_fraction) {
      PathChangeRecheck& record = path_change_it->second;
      if (!record.expected_sec) record.expected_sec = std::clamp(total_size / PACED_CHECK_BYTES_PER_SEC, 8.0, 180.0);
      const double elapsed = std::max(0.0, now - record.ts);
      const long target = std::clamp(std::lround(elapsed / *record.expected_sec * 95.0), 1L, 95L);
      const long step = checking ? 4 : 2;
      const long shown = std::clamp(std::max(static_cast<long>(record.visual_pct.value_or(0)) + step, target), 1L, 95L);
      record.visual_pct = static_cast<int>(shown);
      percent = static_cast<int>(shown);
    }

    std::string eta_text = "--";
    if (progress < 1.0 && !status.is_seed && !checking && !scanning && !path_change && bar != BarState::checking &&
        status.eta_seconds > 0) {
      eta_text = format_eta(static_cast<double>(status.eta_seconds), style.language);
    }

    // The counter starts from the session entry's figure, adds the displayed upload rate times the
    // interval and never drops below that figure or the engine's total: 1,000,000 plus 50,000 B/s
    // for 2 s gives 1,100,000, raised to 1,200,000 if the engine reports that.
    const auto uploaded_it = _session_uploaded_runtime.try_emplace(h, figures.uploaded_total).first;
    double uploaded_counter = static_cast<double>(uploaded_it->second);
    uploaded_counter += up * stat_dt;
    uploaded_counter = std::max({uploaded_counter, static_cast<double>(figures.uploaded_total), uploaded_bytes});
    const std::int64_t uploaded_total = to_counter(uploaded_counter);
    uploaded_it->second = uploaded_total;

    // Same accumulation for downloads, but with only the session figure as a floor.
    const auto downloaded_it = _session_downloaded_runtime.try_emplace(h, figures.downloaded_total).first;
    double downloaded_counter = static_cast<double>(downloaded_it->second);
    downloaded_counter += down * stat_dt;
    downloaded_counter = std::max(downloaded_counter, static_cast<double>(figures.downloaded_total));
    const std::int64_t downloaded_total = to_counter(downloaded_counter);
    downloaded_it->second = downloaded_total;

    DisplayRow row;
    row.info_hash = h;
    row.pinned = runtime.holds.is_pinned(h);
    row.name_text = std::string("   ") + (row.pinned ? "● " : "") + name;
    row.display_name = std::move(name);
    row.folded_name = std::move(folded);
    row.total_size = to_counter(total_size);
    row.size_text = total_size > 0.0 ? format_bytes(total_size) : format_bytes(0.0);
    row.percent = percent;
    row.bar_state = bar;
    row.progress = progress;
    row.down_rate = down;
    row.up_rate = up;
    row.down_text = rate_text(down, style.language);
    row.up_text = rate_text(up, style.language);
    row.swarm = swarm;
    row.seeds_text = swarm_text(swarm.seeds_connected, swarm.seeds_total);
    row.peers_text = swarm_text(swarm.peers_connected, swarm.peers_total);
    row.eta_text = std::move(eta_text);
    row.uploaded_total = uploaded_total;
    row.downloaded_total = downloaded_total;
    row.uploaded_text = format_bytes(static_cast<double>(uploaded_total));
    row.masked = masked;
    row.missing = missing;
    row.status = status_display(status, runtime, style);
    row.category = active_status_category(status, runtime);
    row.in_scope = row_in_scope(input.filter, row.category);
    row.visible = row_visible(input.filter, row.category, row.folded_name);
    // counts[0] counts every row; the category index counts it once more, using the category
    // recomputed after the probe.
    result.in_scope_count += row.in_scope ? 1 : 0;
    result.visible_count += row.visible ? 1 : 0;
    ++result.counts[0];
    ++result.counts[static_cast<std::size_t>(row.category)];

    // A notice needs a rise from under 1 to complete between two draws, outside any check, for a
    // torrent that was not complete when first drawn and was seen incomplete outside a check
    // since.
    if (drawn_before && previous_progress < 1.0 && progress >= 1.0 && !checking && !scanning &&
        _session_initial_completed_hashes.count(h) == 0 && _session_observed_incomplete_hashes.count(h) != 0) {
      _session_completed_hashes.insert(h);
      // Only a new stretch of downloading (seen incomplete outside a check)
      // can complete it again; a later recheck alone cannot.
      _session_observed_incomplete_hashes.erase(h);
      // A checking mark still present means the last incomplete stretch ended in a check, so the
      // completion came from a recheck.
      const bool after_recheck = _checking_hashes.erase(h) > 0;
      result.completions.push_back({h, row.display_name, after_recheck});
    }
    // Updated only after the completion test, which compares against the previous value.
    if (drawn_before) previous_it->second = progress;
    else _last_progress.emplace(h, progress);

    // The torrent is still in the engine, so a removal mark no longer applies.
    runtime._removed_rows.erase(h);
    result.rows.push_back(std::move(row));
  }

  // Must run after the loop, which has removed the removal marks of every listed torrent.
  forget_gone(sorted, runtime, now, result);

  result.traffic.down_rate = total_down;
  result.traffic.up_rate = total_up;
  // With a zero interval on the first draw, no bytes are added to the run totals.
  result.traffic.interval_sec = stat_dt;
  result.traffic.down_bytes = total_down * stat_dt;
  result.traffic.up_bytes = total_up * stat_dt;
  _session_down_bytes += result.traffic.down_bytes;
  _session_up_bytes += result.traffic.up_bytes;
  // Stored last so the next draw's interval is measured from this one.
  _last_stat_ts = now;
  return result;
}

// A hash becomes a candidate if it still has a removal mark or, when the order changed, if it has
// progress or upload-counter state but is not in the snapshot.
void TorrentDrawingState::forget_gone(const std::vector<TorrentStatus>& sorted, ListRuntimeState& runtime,
                                      double now, DrawResult& result) {
  // Every listed torrent has dropped its removal mark by now, so the marks
  // left belong to torrents that are gone. Other state can only belong to a
  // gone torrent when the list itself changed.
  HashSet candidates;
  for (const auto& mark : runtime._removed_rows) candidates.insert(mark.first);
  if (result.order_changed) {
    // The views point into the snapshot's strings, which outlive this set.
    std::unordered_set<std::string_view> present;
    present.reserve(sorted.size() * 2);
    for (const TorrentStatus& status : sorted) present.insert(status.info_hash);
    const auto collect = [&](const auto& map) {
      for (const auto& item : map) {
        if (present.count(item.first) == 0) candidates.insert(item.first);
      }
    };
    collect(_last_progress);
    collect(_session_uploaded_runtime);
  }
  for (const std::string& h : candidates) {
    const auto mark = runtime._removed_rows.find(h);
    // A removal mark whose time is still after `now` keeps the torrent's state until that time
    // passes.
    if (mark != runtime._removed_rows.end() && mark->second > now) continue;
    _checking_hashes.erase(h);
    _last_progress.erase(h);
    _last_rate_sample.erase(h);
    _last_peer_stats.erase(h);
    startup_mask_.erase(h);
    _session_uploaded_runtime.erase(h);
    _session_downloaded_runtime.erase(h);
    _session_initial_completed_hashes.erase(h);
    _session_observed_incomplete_hashes.erase(h);

    runtime._removed_rows.erase(h);
    runtime._missing_files.erase(h);
    runtime._missing_deleted_hashes.erase(h);
    runtime._import_missing_deleted_hashes.erase(h);
    runtime._path_change_recheck_pending.erase(h);
    runtime.holds.leave_queues(h);
    runtime._recheck_tracked.erase(h);
    runtime._scan_running.erase(h);
    runtime._scan_blocked.erase(h);
    runtime._scan_warned.erase(h);
    result.forgotten.push_back(h);
  }
  // Sorted so callers get the same order regardless of hash-set iteration.
  std::sort(result.forgotten.begin(), result.forgotten.end());
}

}  // namespace qm
