#pragma once
// What another client left beside a .torrent file about the torrent: where
// its data is, whether the user had paused it and how far it got. The
// import points the torrent at that folder, so that its data is checked
// where the other client left it, and keeps it paused when it was paused.
//
// The user's own name for the torrent comes along too.
//
// Layouts read: qBittorrent's BT_backup (<hash>.torrent beside
// <hash>.fastresume, libtorrent resume data), Transmission's config folder
// (torrents/<name>.torrent and resume/<name>.resume) and Deluge's state
// folder (<hash>.torrent and torrents.fastresume, one resume entry per
// hash).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct ClientResume {
  std::string client;  // "qbittorrent", "transmission", "deluge"
  std::string save_path;
  std::optional<bool> paused;
  // The name the user gave the torrent in the other client; empty when it
  // kept its own. Only qBittorrent's names are taken: it renames the entry
  // in its list alone and leaves the files as they are.
  std::string name;
  // What the other client had, in the form it wrote: one byte per piece
  // (bit 0 set when complete, libtorrent), a bitfield of pieces or of
  // 16 KiB blocks (Transmission), or everything / nothing.
  enum class Have { unknown, piece_bytes, piece_bits, block_bits, all, none };
  Have have = Have::unknown;
  std::string have_data;
};

// The shape of the torrent the pieces are counted in.
struct PieceShape {
  std::int64_t piece_count = 0;
  std::int64_t piece_length = 0;
  std::int64_t total_size = 0;
};

inline constexpr std::int64_t TRANSMISSION_BLOCK_SIZE = 16 * 1024;

// One '1' or '0' per piece; empty when the resume data does not say, or
// its size does not fit the torrent.
[[nodiscard]] std::string have_pieces_of(const ClientResume& resume, const PieceShape& shape);

// Nothing when no resume data of a known client is beside the file or it
// cannot be read; a resume file that is there but damaged gives nothing
// too (the import then searches for the data as for any .torrent file).
[[nodiscard]] std::optional<ClientResume> read_client_resume(const std::string& torrent_path);

// The parsers behind it, for one resume document each.
[[nodiscard]] std::optional<ClientResume> parse_libtorrent_resume(std::string_view data, std::string client);
[[nodiscard]] std::optional<ClientResume> parse_transmission_resume(std::string_view data);

}  // namespace qm
