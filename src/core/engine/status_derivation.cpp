/*
 * Maps the library's raw per-torrent figures to a TorrentStatus. derive_torrent_status is the
 * entry point: it picks the size through derive_total_size, the larger of the raw and payload
 * rates, the largest of the byte totals, and a state name. From that code and name it then derives
 * the checking and seed flags and a checking fraction. Each helper takes plain values, so every
 * rule can be checked apart from the library.
 */
#include "core/engine/status_derivation.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qm::engine {

namespace {
// The index is the state code: 0 is queued_for_checking and 7 is checking_resume_data.
constexpr std::array<const char*, 8> STATE_NAMES = {
    "queued_for_checking", "checking_files", "downloading_metadata", "downloading",
    "finished",            "seeding",        "allocating",           "checking_resume_data"};
}  // namespace

std::string state_name(int state_code) {
  if (state_code < 0 || state_code >= static_cast<int>(STATE_NAMES.size())) return "unknown";
  return STATE_NAMES[static_cast<std::size_t>(state_code)];
}

// Codes 0, 1, 6 and 7 are the check queue, file check, allocation and resume check; the name test
// also catches names that are not in the table.
bool is_checking_state(int state_code, std::string_view name) {
  return state_code == 0 || state_code == 1 || state_code == 6 || state_code == 7 ||
         name.find("checking") != std::string_view::npos || name.find("allocating") != std::string_view::npos;
}

// A finished torrent counts as a seed too.
bool is_seed_state(bool library_is_seed, int state_code, std::string_view name) {
  return library_is_seed || state_code == 5 || name.find("seeding") != std::string_view::npos ||
         name.find("finished") != std::string_view::npos;
}

// The scale is guessed from the size of the value: 0.5, 50 and 500000 all give 0.5. Exactly 1
// reads as a whole fraction, not as one percent.
std::optional<double> normalize_checking_figure(double value) {
  if (!std::isfinite(value) || value < 0.0) return std::nullopt;
  if (value <= 1.0) return value;
  if (value <= 100.0) return value / 100.0;
  if (value <= 1000000.0) return value / 1000000.0;
  return std::nullopt;
}

std::optional<double> normalize_checking_ppm(double value) {
  if (!std::isfinite(value) || value < 0.0 || value > 1000000.0) return std::nullopt;
  return value / 1000000.0;
}

double checking_progress(const LibraryStatusFigures& figures, bool checking) {
  if (!checking) return -1.0;
  std::optional<double> figure;
  // The first figure that normalizes wins; the later ones are not read.
  for (double value : figures.checking_figures) {
    figure = normalize_checking_figure(value);
    if (figure) break;
  }
  if (!figure) {
    for (double value : figures.checking_figures_ppm) {
      figure = normalize_checking_ppm(value);
      if (figure) break;
    }
  }
  // Piece counts are the last resort: 30 verified of 120 gives 0.25. A verified count of -1 means
  // unknown.
  if (!figure && figures.verified_pieces >= 0 && figures.num_pieces > 0) {
    figure = static_cast<double>(figures.verified_pieces) / static_cast<double>(figures.num_pieces);
  }
  if (!figure) return -1.0;
  return std::clamp(*figure, 0.0, 1.0);
}

std::int64_t derive_total_size(const LibraryStatusFigures& f) {
  // Wanted bytes come first, then bytes done, then the metadata size.
  std::int64_t size = f.total_wanted;
  if (size <= 0) size = f.total_wanted_done;
  if (size <= 0 && f.has_metadata) size = f.metadata_total_size;
  if (size <= 0 && f.progress > 0.0) {
    size = static_cast<std::int64_t>(static_cast<double>(f.total_wanted_done) / std::max(f.progress, 0.0001));
  }
  return std::max<std::int64_t>(0, size);
}

TorrentStatus derive_torrent_status(const LibraryStatusFigures& f) {
  TorrentStatus s;
  s.info_hash = f.info_hash;
  s.name = f.name.empty() ? "(loading metadata)" : f.name;
  s.total_size = derive_total_size(f);
  s.progress = f.progress;
  // Taking the larger of the total and payload rates means a rate reported only as payload still
  // shows.
  s.download_rate = std::max(f.download_rate, f.payload_download_rate);
  s.upload_rate = std::max(f.upload_rate, f.payload_upload_rate);
  s.payload_download_rate = f.payload_download_rate;
  s.num_peers = std::max(0, f.num_peers);
  s.num_seeds = std::max(0, f.num_seeds);
  const std::int64_t wanted_done = std::max<std::int64_t>(0, f.total_wanted_done);
  // Example: 1000000 bytes with 400000 done at 100000 B/s gives 6 s. Without a rate or a size, eta
  // keeps its initial value.
  if (s.download_rate > 0 && s.total_size > 0) {
    s.eta_seconds = std::max<std::int64_t>(0, s.total_size - wanted_done) / s.download_rate;
  }
  s.state = state_name(f.state_code);
  // With no download at all the division is by 1, so the ratio equals the bytes uploaded.
  s.ratio = static_cast<double>(f.all_time_upload) / static_cast<double>(std::max<std::int64_t>(1, f.all_time_download));
  s.paused = f.paused;
  // The largest counter wins; the zero keeps negative figures out.
  s.total_uploaded = std::max({f.all_time_upload, f.session_upload, f.session_payload_upload, std::int64_t{0}});
  s.total_wanted_done = wanted_done;
  s.total_download = std::max({f.all_time_download, f.session_download, f.session_payload_download, wanted_done});
  s.total_payload_download = std::max<std::int64_t>(0, f.session_payload_download);
  s.checking = is_checking_state(f.state_code, s.state);
  s.checking_progress = checking_progress(f, s.checking);
  s.is_seed = is_seed_state(f.library_is_seed, f.state_code, s.state);
  s.error = f.error;
  return s;
}

}  // namespace qm::engine
