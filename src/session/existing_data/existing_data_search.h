#pragma once
// Finding a torrent's data already on disk, so it is checked and seeded
// instead of downloaded again: directly in the save folder, inside a folder
// of the torrent's name, in the torrent's root folder chosen as the save
// folder, in a folder whose name resembles the root, in a sub-folder of a
// flat torrent, or next to a single file. Sizes must match exactly; links
// are refused. When the .torrent file is known, the found files must also
// pass a sample of piece hashes (piece_check.h) before the folder is used.
#include "core/records.h"
#include "session/existing_data/piece_check.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

inline constexpr int SIMILAR_ROOT_SAMPLE_MAX = 8;
inline constexpr int FLAT_SUBFOLDER_SCAN_MAX = 80;
inline constexpr int SEED_DETECT_LOG_LINES = 12;

// Left by a match in a folder whose name differs from the torrent's root;
// the add flow renames the torrent's root to `similar_root`.
struct SeedMatchHint {
  std::string kind;  // "root_name_mismatch" or "similar_root"
  std::string root_name;
  std::string similar_root;
  std::string base;
};

// The hints by .torrent path (absolute, normalised, case-folded).
class SeedMatchHints final {
 public:
  [[nodiscard]] static std::string key_of(const std::string& torrent_path);
  void set(const std::string& key, SeedMatchHint hint) { hints_[key] = std::move(hint); }
  void erase(const std::string& key) { hints_.erase(key); }
  [[nodiscard]] const SeedMatchHint* find(const std::string& key) const;
  [[nodiscard]] std::size_t size() const { return hints_.size(); }

 private:
  std::unordered_map<std::string, SeedMatchHint> hints_;
};

// A regular file, not a symbolic link, with at most one link; false on any
// failure to read its status.
[[nodiscard]] bool is_safe_existing_seed_file(const std::string& path);

// Sub-folders of `base` whose names resemble `expected`, best first; an
// exact one alone when it exists.
[[nodiscard]] std::vector<std::string> find_similar_subdirs(const std::string& base, const std::string& expected);
[[nodiscard]] std::optional<std::string> find_similar_subdir(const std::string& base, const std::string& expected);

// The first path segment every file shares (the file name of a single-file
// torrent); empty when they share none.
[[nodiscard]] std::string torrent_root_name(const std::vector<TorrentFileEntry>& files);

struct ExistingDataOptions {
  // Used when no preferred folder is given (the configuration's save_path).
  std::string configured_save_path;
  // Where the hint of a renamed root goes (nullptr: nowhere).
  SeedMatchHints* hints = nullptr;
  // Without piece hashes (no .torrent file, a v2-only torrent) a match on
  // names and sizes stands, and the engine's recheck after the add decides;
  // with this set it is refused instead.
  bool require_piece_confirmation = false;
  // Off: names and sizes only (the restore's look at a torrent's own
  // recorded folder, which must stay cheap for thousands of torrents).
  bool check_pieces = true;
  // The .torrent's piece layout when the caller has read it already (one
  // torrent looked for in many folders); otherwise it is read from the file.
  const PieceLayout* piece_layout = nullptr;
};

struct ExistingDataMatch {
  std::string save_path;
  std::string mode;  // as in the diagnostic lines
  bool piece_confirmed = false;
};

// The folder to use as the torrent's save path, or nothing. Never throws.
[[nodiscard]] std::optional<ExistingDataMatch> find_existing_data(const TorrentInspection& metadata,
                                                                  const std::string& preferred_save_path,
                                                                  const std::string& torrent_path,
                                                                  const ExistingDataOptions& options);
[[nodiscard]] std::optional<std::string> find_existing_data_path(const TorrentInspection& metadata,
                                                                 const std::string& preferred_save_path,
                                                                 const std::string& torrent_path,
                                                                 const ExistingDataOptions& options);

}  // namespace qm
