#pragma once
// Confirming that files found on disk hold a torrent's data before the
// torrent is pointed at them: a sample of pieces is read through the found
// files and compared with the .torrent's SHA-1 piece hashes. Names and sizes
// alone match a decoy as well as the real data; a file of other content
// would then be overwritten by the download.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The v1 piece layout of a .torrent: the files in the info dictionary's
// order (pad files included, as the engine numbers them) and the hashes.
struct PieceLayout {
  struct File {
    std::int64_t size = 0;
    bool pad = false;
  };
  std::int64_t piece_length = 0;
  std::vector<File> files;
  std::string hashes;  // 20 bytes per piece

  [[nodiscard]] std::int64_t piece_count() const { return static_cast<std::int64_t>(hashes.size() / 20); }
  [[nodiscard]] std::int64_t total_size() const;
};

// Nothing when the file cannot be read or holds no v1 piece hashes (a
// v2-only torrent).
[[nodiscard]] std::optional<PieceLayout> read_piece_layout(const std::string& torrent_path);

enum class PieceVerdict {
  confirmed,     // a sampled piece matches and no fully written one differs
  refused,       // a fully written piece differs, or nothing matches
  unverifiable,  // no layout, or the paths do not fit it
};

// At most this many pieces are read per check, fewer for large pieces.
inline constexpr int PIECE_SAMPLE_MAX = 32;
inline constexpr std::int64_t PIECE_SAMPLE_MAX_BYTES = 64LL * 1024 * 1024;

// `paths` holds the file on disk for each file of the layout, by index
// (empty for pad files). The sample takes the first and last piece and the
// first piece of every file, spread evenly when there are more. A piece
// that does not match but holds an all-zero 16 KiB block counts as not yet
// downloaded (partial data), not as different data; a piece that cannot be
// read (a missing or short file) is skipped.
[[nodiscard]] PieceVerdict verify_piece_sample(const PieceLayout& layout, const std::vector<std::string>& paths);

}  // namespace qm
