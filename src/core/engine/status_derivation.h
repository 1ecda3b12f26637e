#pragma once
// From the library's raw per-torrent figures to the TorrentStatus record.
#include "core/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::engine {

// The library's figures for one torrent, copied out as plain values.
struct LibraryStatusFigures {
  std::string info_hash;
  std::string name;
  bool has_metadata = false;
  std::int64_t total_wanted = 0;
  std::int64_t total_wanted_done = 0;
  std::int64_t metadata_total_size = 0;  // the torrent's size when metadata is present
  double progress = 0.0;
  std::int64_t download_rate = 0;
  std::int64_t payload_download_rate = 0;
  std::int64_t upload_rate = 0;
  std::int64_t payload_upload_rate = 0;
  int num_peers = 0;
  int num_seeds = 0;
  int state_code = 3;
  std::int64_t all_time_upload = 0;
  std::int64_t all_time_download = 0;
  std::int64_t session_upload = 0;
  std::int64_t session_payload_upload = 0;
  std::int64_t session_download = 0;
  std::int64_t session_payload_download = 0;
  bool paused = false;
  bool library_is_seed = false;
  // Checking-progress figures in the library's own units, first one wins.
  std::vector<double> checking_figures;
  std::vector<double> checking_figures_ppm;
  std::int64_t verified_pieces = -1;
  std::int64_t num_pieces = 0;
  std::string error;  // the torrent's storage or file error; empty when none
};

// "queued_for_checking", "checking_files", ... ; "unknown" for other codes.
[[nodiscard]] std::string state_name(int state_code);
[[nodiscard]] bool is_checking_state(int state_code, std::string_view name);
[[nodiscard]] bool is_seed_state(bool library_is_seed, int state_code, std::string_view name);
// A checking figure as a fraction: fraction, percentage or parts per million; nothing when out of range.
[[nodiscard]] std::optional<double> normalize_checking_figure(double value);
[[nodiscard]] std::optional<double> normalize_checking_ppm(double value);
// -1 when not checking or when no figure is available.
[[nodiscard]] double checking_progress(const LibraryStatusFigures& figures, bool checking);
[[nodiscard]] std::int64_t derive_total_size(const LibraryStatusFigures& figures);

[[nodiscard]] TorrentStatus derive_torrent_status(const LibraryStatusFigures& figures);

}  // namespace qm::engine
