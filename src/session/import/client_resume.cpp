/*
 * Reads the resume data that another client left beside a .torrent file and turns it into a
 * ClientResume. read_client_resume chooses the layout by which resume file exists next to the
 * torrent, checking qBittorrent first, then Transmission, then Deluge. It reads that file whole
 * through read_small_file and hands it to the matching parser. Both parsers decode bencode and use
 * the small lookup helpers to pull out the save folder, the paused state and the piece record.
 * have_pieces_of later turns that record into one '1' or '0' per piece for a given torrent shape,
 * and a failing step gives nothing rather than partial data.
 */
#include "session/import/client_resume.h"

#include "core/engine/bencode_reader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdint>

namespace qm {

namespace {

using engine::BencodeValue;

// Resume files are small; anything larger than this is not one.
constexpr qint64 MAX_RESUME_BYTES = 64LL * 1024 * 1024;

// Gives nothing when the file cannot be opened or is larger than MAX_RESUME_BYTES, and the size is
// checked before anything is read.
std::optional<std::string> read_small_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_RESUME_BYTES) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Gives an empty string both when the key is missing and when it holds a non-string value, so
// callers treat the two cases alike.
std::string text_at(const BencodeValue& dict, std::string_view key) {
  const BencodeValue* value = dict.find(key);
  return value != nullptr && value->is_bytes() ? engine::utf8_text(value->bytes) : std::string();
}

std::optional<std::int64_t> integer_at(const BencodeValue& dict, std::string_view key) {
  const BencodeValue* value = dict.find(key);
  if (value == nullptr || !value->is_integer()) return std::nullopt;
  return value->integer;
}

// Bits run most significant first: index 9 is in byte 1 under mask 0x80 >> 1 = 0x40. An index past
// the end of the data reads as not had.
bool bit_at(const std::string& bits, std::int64_t index) {
  const auto byte = static_cast<std::size_t>(index / 8);
  if (byte >= bits.size()) return false;
  return (static_cast<unsigned char>(bits[byte]) & (0x80U >> (index % 8))) != 0;
}

// Transmission writes "all" and "none" in place of a full or empty bitfield.
void read_have(const BencodeValue* value, ClientResume::Have bits_form, ClientResume& resume) {
  // The first form found wins, because once have is set, by "have" == "all" or an earlier call,
  // later calls change nothing. The call order in parse_transmission_resume therefore sets the
  // priority.
  if (value == nullptr || !value->is_bytes() || resume.have != ClientResume::Have::unknown) return;
  if (value->bytes == "all") {
    resume.have = ClientResume::Have::all;
  } else if (value->bytes == "none") {
    resume.have = ClientResume::Have::none;
  } else {
    resume.have = bits_form;
    resume.have_data = value->bytes;
  }
}

}  // namespace

std::optional<ClientResume> parse_libtorrent_resume(std::string_view data, std::string client) {
  const std::optional<BencodeValue> root = engine::decode_bencode(data);
  if (!root || !root->is_dict()) return std::nullopt;
  ClientResume resume;
  resume.client = std::move(client);
  // qBittorrent keeps its own save path beside the engine's; the engine's is
  // the folder the data was written to.
  resume.save_path = text_at(*root, "save_path");
  // qBt-savePath is read only when save_path is empty, and a record with neither has no folder to
  // point at, so it is refused.
  if (resume.save_path.empty()) resume.save_path = text_at(*root, "qBt-savePath");
  if (resume.save_path.empty()) return std::nullopt;
  // Empty unless the user renamed the torrent in qBittorrent's list.
  resume.name = text_at(*root, "qBt-name");
  // A paused torrent that the engine's queue manages was only waiting its
  // turn (or paused by the client's shutdown); the user paused it only when
  // the queue does not manage it.
  if (const auto paused = integer_at(*root, "paused")) {
    const auto managed = integer_at(*root, "auto_managed");
    // Example: paused=1 with auto_managed=1 gives false, while paused=1 with auto_managed absent
    // or 0 gives true. Without a paused key, paused stays unset.
    resume.paused = *paused != 0 && !(managed && *managed != 0);
  }
  if (const BencodeValue* pieces = root->find("pieces"); pieces != nullptr && pieces->is_bytes()) {
    resume.have = ClientResume::Have::piece_bytes;
    resume.have_data = pieces->bytes;
  }
  return resume;
}

std::optional<ClientResume> parse_transmission_resume(std::string_view data) {
  const std::optional<BencodeValue> root = engine::decode_bencode(data);
  if (!root || !root->is_dict()) return std::nullopt;
  ClientResume resume;
  resume.client = "transmission";
  resume.save_path = text_at(*root, "destination");
  if (resume.save_path.empty()) return std::nullopt;
  if (const auto paused = integer_at(*root, "paused")) resume.paused = *paused != 0;
  if (const BencodeValue* progress = root->find("progress"); progress != nullptr && progress->is_dict()) {
    // Checked before pieces and blocks, so a complete torrent stays all and read_have leaves it
    // alone.
    if (const BencodeValue* have = progress->find("have"); have != nullptr && have->is_bytes() && have->bytes == "all") {
      resume.have = ClientResume::Have::all;
    }
    // When both are present, the piece bitfield is used and the block bitfield is ignored.
    read_have(progress->find("pieces"), ClientResume::Have::piece_bits, resume);
    read_have(progress->find("blocks"), ClientResume::Have::block_bits, resume);
  }
  return resume;
}

std::string have_pieces_of(const ClientResume& resume, const PieceShape& shape) {
  // Any dimension that is zero or negative gives empty, which callers read as the resume data not
  // saying.
  if (shape.piece_count <= 0 || shape.piece_length <= 0 || shape.total_size <= 0) return {};
  const auto count = static_cast<std::size_t>(shape.piece_count);
  switch (resume.have) {
    case ClientResume::Have::unknown: return {};
    case ClientResume::Have::all: return std::string(count, '1');
    case ClientResume::Have::none: return std::string(count, '0');
    case ClientResume::Have::piece_bytes: {
      // The byte count must equal the piece count exactly; any other size does not fit this
      // torrent.
      if (resume.have_data.size() != count) return {};
      std::string marks(count, '0');
      for (std::size_t i = 0; i < count; ++i) {
        if ((static_cast<unsigned char>(resume.have_data[i]) & 1U) != 0) marks[i] = '1';
      }
      return marks;
    }
    case ClientResume::Have::piece_bits: {
      // Example: 10 pieces need (10+7)/8 = 2 bytes of bitfield.
      if (resume.have_data.size() != (count + 7) / 8) return {};
      std::string marks(count, '0');
      for (std::size_t i = 0; i < count; ++i) {
        if (bit_at(resume.have_data, static_cast<std::int64_t>(i))) marks[i] = '1';
      }
      return marks;
    }
    case ClientResume::Have::block_bits: {
      // A block never spans two pieces: a piece is a whole number of blocks
      // (the last one of the torrent excepted).
      if (shape.piece_length % TRANSMISSION_BLOCK_SIZE != 0) return {};
      // Example: 40000 bytes make (40000+16383)/16384 = 3 blocks, stored in a 1-byte bitfield.
      // With a piece_length of 32768, per_piece is 2, so piece 0 covers blocks 0–1 and piece 1
      // only block 2, because end is clamped to blocks.
      const std::int64_t blocks = (shape.total_size + TRANSMISSION_BLOCK_SIZE - 1) / TRANSMISSION_BLOCK_SIZE;
      if (resume.have_data.size() != static_cast<std::size_t>((blocks + 7) / 8)) return {};
      const std::int64_t per_piece = shape.piece_length / TRANSMISSION_BLOCK_SIZE;
      std::string marks(count, '0');
      for (std::int64_t piece = 0; piece < shape.piece_count; ++piece) {
        const std::int64_t first = piece * per_piece;
        const std::int64_t end = std::min(blocks, first + per_piece);
        // A piece with no blocks is never marked complete. This happens when first >= end, that
        // is, when piece_count reaches past total_size.
        bool complete = first < end;
        for (std::int64_t block = first; complete && block < end; ++block) complete = bit_at(resume.have_data, block);
        if (complete) marks[static_cast<std::size_t>(piece)] = '1';
      }
      return marks;
    }
  }
  // Reached only for a value outside the enum's cases.
  return {};
}

std::optional<ClientResume> read_client_resume(const std::string& torrent_path) {
  const QFileInfo torrent(QString::fromStdString(torrent_path));
  // completeBaseName drops only the last suffix, so "a.b.torrent" gives the stem "a.b".
  const QString stem = torrent.completeBaseName();
  const QString folder = torrent.absolutePath();

  // qBittorrent: <hash>.fastresume beside <hash>.torrent.
  const QString fastresume = folder + QStringLiteral("/") + stem + QStringLiteral(".fastresume");
  // The layout is decided by existence alone: once a resume file is found, a failure to read or
  // parse it gives nothing, and the later layouts are not tried.
  if (QFileInfo::exists(fastresume)) {
    const auto data = read_small_file(fastresume);
    return data ? parse_libtorrent_resume(*data, "qbittorrent") : std::nullopt;
  }
  // Transmission: torrents/<name>.torrent and resume/<name>.resume.
  const QString resume_file = folder + QStringLiteral("/../resume/") + stem + QStringLiteral(".resume");
  if (QFileInfo::exists(resume_file)) {
    const auto data = read_small_file(resume_file);
    return data ? parse_transmission_resume(*data) : std::nullopt;
  }
  // Deluge: one torrents.fastresume keyed by the hash that names the file.
  const QString deluge = folder + QStringLiteral("/torrents.fastresume");
  // Only a 40-character stem is looked up, as a hash-named file would have. The dictionary key is
  // the stem lower-cased.
  if (stem.size() == 40 && QFileInfo::exists(deluge)) {
    const auto data = read_small_file(deluge);
    if (!data) return std::nullopt;
    const std::optional<BencodeValue> root = engine::decode_bencode(*data);
    if (!root || !root->is_dict()) return std::nullopt;
    const BencodeValue* entry = root->find(stem.toLower().toStdString());
    if (entry == nullptr || !entry->is_bytes()) return std::nullopt;
    // Each entry is itself a bencoded libtorrent resume document held as a string, so it is parsed
    // the same way as qBittorrent's.
    return parse_libtorrent_resume(entry->bytes, "deluge");
  }
  return std::nullopt;
}

}  // namespace qm
