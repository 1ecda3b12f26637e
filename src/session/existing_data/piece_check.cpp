/*
 * Reads the v1 piece layout out of a .torrent file and checks found files against it by hashing a
 * sample of pieces. `read_piece_layout` gives the layout, `sample_pieces` picks which pieces to
 * hash, and `DataReader` gathers each piece's bytes across file boundaries. `verify_piece_sample`
 * then compares SHA-1 digests. It tells partly downloaded data, seen through an all-zero 16 KiB
 * block, apart from different data.
 */
#include "session/existing_data/piece_check.h"

#include "core/engine/bencode_reader.h"
#include "utils/portable_paths.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

namespace qm {

namespace {

// A .torrent growing past this while it is read is given up on, so nothing larger is decoded.
constexpr std::int64_t TORRENT_FILE_MAX_BYTES = 64LL * 1024 * 1024;
constexpr std::int64_t UNWRITTEN_BLOCK = 16 * 1024;

// A file is padding when its `attr` string holds 'p', or when its first path segment is ".pad".
bool is_pad_entry(const engine::BencodeValue& entry) {
  if (const auto* attr = entry.find("attr"); attr != nullptr && attr->is_bytes()) {
    if (attr->bytes.find('p') != std::string::npos) return true;
  }
  const auto* path = entry.find("path");
  if (path != nullptr && path->is_list() && !path->items.empty() && path->items.front().is_bytes()) {
    return path->items.front().bytes == ".pad";
  }
  return false;
}

// Reads `length` bytes at `offset` of the torrent's data; false when a file
// is missing or short.
class DataReader {
 public:
  // `starts_` holds each file's offset in the joined data: sizes 100, 0, 50 give 0, 100, 100.
  DataReader(const PieceLayout& layout, const std::vector<std::string>& paths) : layout_(layout), paths_(paths) {
    std::int64_t at = 0;
    for (const PieceLayout::File& file : layout_.files) {
      starts_.push_back(at);
      at += file.size;
    }
  }

  bool read(std::int64_t offset, std::int64_t length, std::string& out) {
    out.assign(static_cast<std::size_t>(length), '\0');
    // upper_bound takes the last file starting at or before `offset`, so a zero-size file sharing
    // a start is passed over. With starts 0, 100, 100, offset 100 lands on index 2.
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    std::size_t index = static_cast<std::size_t>(std::distance(starts_.begin(), it)) - 1;
    std::int64_t done = 0;
    while (done < length && index < layout_.files.size()) {
      const PieceLayout::File& file = layout_.files[index];
      const std::int64_t in_file = offset + done - starts_[index];
      const std::int64_t take = std::min(length - done, file.size - in_file);
      // Pad files are never opened; their bytes stay as the zeros `out` was filled with.
      if (take > 0 && !file.pad) {
        if (index >= paths_.size() || paths_[index].empty()) return false;
        std::ifstream in(path_from_text(paths_[index]), std::ios::binary);
        if (!in) return false;
        in.seekg(in_file);
        in.read(out.data() + done, take);
        if (in.gcount() != take) return false;
      }
      done += std::max<std::int64_t>(take, 0);
      ++index;
    }
    return done == length;
  }

 private:
  const PieceLayout& layout_;
  const std::vector<std::string>& paths_;
  std::vector<std::int64_t> starts_;
};

// Blocks are cut at 16 KiB steps from the piece's start, and a shorter last block counts too when
// it is all zero.
bool has_unwritten_block(std::string_view data) {
  for (std::size_t at = 0; at < data.size(); at += UNWRITTEN_BLOCK) {
    const std::string_view block = data.substr(at, UNWRITTEN_BLOCK);
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) return true;
  }
  return false;
}

std::vector<std::int64_t> sample_pieces(const PieceLayout& layout) {
  const std::int64_t count = layout.piece_count();
  // Fewer pieces are taken when they are large, keeping the bytes read near 64 MiB. A 4 MiB piece
  // gives 16, a 16 MiB piece 4, and a 256 KiB piece is held at 32.
  const std::int64_t budget = std::clamp<std::int64_t>(PIECE_SAMPLE_MAX_BYTES / std::max<std::int64_t>(layout.piece_length, 1),
                                                       4, PIECE_SAMPLE_MAX);
  std::vector<std::int64_t> firsts;
  std::int64_t at = 0;
  for (const PieceLayout::File& file : layout.files) {
    if (!file.pad && file.size > 0) firsts.push_back(at / layout.piece_length);
    at += file.size;
  }
  // For an empty layout this holds -1, which the range filter at the end drops.
  std::set<std::int64_t> picked = {0, count - 1};
  const auto spread = [&](const std::vector<std::int64_t>& from) {
    // Indices are spread evenly over the room left: 100 files with budget 16 and 2 picked give
    // room 14 and step 8. Duplicates do not grow the set, so fewer than the budget may end up
    // picked.
    const std::size_t room = static_cast<std::size_t>(budget) - std::min<std::size_t>(picked.size(), budget);
    if (from.empty() || room == 0) return;
    const std::size_t step = std::max<std::size_t>(1, (from.size() + room - 1) / room);
    for (std::size_t i = 0; i < from.size() && picked.size() < static_cast<std::size_t>(budget); i += step) {
      picked.insert(from[i]);
    }
  };
  spread(firsts);
  std::vector<std::int64_t> every;
  for (std::int64_t i = 0; i < count; ++i) every.push_back(i);
  // When every piece fits in the budget, the rest are filled in so that all pieces get checked.
  if (count <= budget) spread(every);
  std::vector<std::int64_t> out;
  for (const std::int64_t piece : picked) {
    if (piece >= 0 && piece < count) out.push_back(piece);
  }
  return out;
}

}  // namespace

std::int64_t PieceLayout::total_size() const {
  std::int64_t total = 0;
  for (const File& file : files) total += file.size;
  return total;
}

std::optional<PieceLayout> read_piece_layout(const std::string& torrent_path) {
  if (torrent_path.empty()) return std::nullopt;
  std::ifstream in(path_from_text(torrent_path), std::ios::binary);
  if (!in) return std::nullopt;
  // Read as it comes: a .torrent is mostly kilobytes, and a buffer of the
  // largest allowed size would be cleared for every one.
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  // The `gcount` test keeps the last, partial chunk that sets the stream's fail state.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (static_cast<std::int64_t>(bytes.size()) > TORRENT_FILE_MAX_BYTES) return std::nullopt;
  }
  if (bytes.empty()) return std::nullopt;
  const std::optional<engine::BencodeValue> document = engine::decode_bencode(bytes);
  if (!document || !document->is_dict()) return std::nullopt;
  const engine::BencodeValue* info = document->find("info");
  if (info == nullptr || !info->is_dict()) return std::nullopt;
  const auto* piece_length = info->find("piece length");
  const auto* pieces = info->find("pieces");
  if (piece_length == nullptr || !piece_length->is_integer() || piece_length->integer <= 0) return std::nullopt;
  if (pieces == nullptr || !pieces->is_bytes() || pieces->bytes.empty() || pieces->bytes.size() % 20 != 0) {
    return std::nullopt;
  }
  PieceLayout layout;
  layout.piece_length = piece_length->integer;
  layout.hashes = pieces->bytes;
  // A "files" list is used before a single "length"; any entry without a non-negative length
  // rejects the whole layout.
  if (const auto* files = info->find("files"); files != nullptr && files->is_list()) {
    for (const engine::BencodeValue& entry : files->items) {
      const auto* length = entry.is_dict() ? entry.find("length") : nullptr;
      if (length == nullptr || !length->is_integer() || length->integer < 0) return std::nullopt;
      layout.files.push_back({length->integer, is_pad_entry(entry)});
    }
  } else if (const auto* length = info->find("length"); length != nullptr && length->is_integer() && length->integer >= 0) {
    layout.files.push_back({length->integer, false});
  } else {
    return std::nullopt;
  }
  const std::int64_t total = layout.total_size();
  // The hash count must equal the pieces the sizes need: 1000 bytes in 256-byte pieces need 4
  // hashes (80 bytes).
  if ((total + layout.piece_length - 1) / layout.piece_length != layout.piece_count()) return std::nullopt;
  return layout;
}

PieceVerdict verify_piece_sample(const PieceLayout& layout, const std::vector<std::string>& paths) {
  // `paths` must line up with `layout.files` index for index, pad files included.
  if (layout.piece_count() == 0 || paths.size() != layout.files.size()) return PieceVerdict::unverifiable;
  DataReader reader(layout, paths);
  const std::int64_t total = layout.total_size();
  int matched = 0;
  std::string data;
  for (const std::int64_t piece : sample_pieces(layout)) {
    const std::int64_t offset = piece * layout.piece_length;
    // The last piece may be short: piece 3 of 1000 bytes in 256-byte pieces starts at 768 and
    // holds 232.
    const std::int64_t length = std::min(layout.piece_length, total - offset);
    if (length <= 0 || !reader.read(offset, length, data)) continue;
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(data.data(), static_cast<qsizetype>(data.size())),
                                 QCryptographicHash::Sha1);
    const std::string_view expected(layout.hashes.data() + piece * 20, 20);
    if (std::string_view(digest.constData(), 20) == expected) {
      ++matched;
    } else if (!has_unwritten_block(data)) {
      return PieceVerdict::refused;
    }
  }
  // When every sampled piece was skipped or only partly written, nothing matched and the data is
  // refused.
  return matched > 0 ? PieceVerdict::confirmed : PieceVerdict::refused;
}

}  // namespace qm
