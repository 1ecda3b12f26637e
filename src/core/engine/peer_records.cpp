/*
 * Turns a held torrent's live state into table rows. Peer rows copy the library's peer list up to
 * the limit, passing each peer's id, client text and rates through the peer-identity rules. Piece
 * rows pair each piece's availability with whether this side has that piece; when the library
 * gives no availability, it is rebuilt from the peers' bit fields. An invalid handle, or a limit
 * of zero or less, yields an empty list.
 */
#include "core/engine/peer_records.h"

#include "core/engine/peer_identity.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>

namespace qm::engine {

namespace lt = libtorrent;

namespace {

// An address that cannot be printed yields an empty text instead of an exception escaping the row
// loop.
std::string endpoint_text(const lt::tcp::endpoint& endpoint) {
  try {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
  } catch (...) {
    return {};
  }
}

// Negative library counts are shown as zero.
int count(int value) { return std::max(0, value); }

}  // namespace

std::vector<PeerRecord> peer_records(const lt::torrent_handle& handle, int limit, const std::string& local_version) {
  std::vector<PeerRecord> out;
  if (limit <= 0 || !handle.is_valid()) return out;
  std::vector<lt::peer_info> peers;
  handle.get_peer_info(peers);
  const std::size_t n = std::min(peers.size(), static_cast<std::size_t>(limit));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const lt::peer_info& p = peers[i];
    PeerRecord r;
    r.ip = endpoint_text(p.ip);
    // The id's raw bytes are copied into a string for the identity rules.
    const std::string id(p.pid.data(), p.pid.size());
    r.client = normalize_peer_client_name(id, clean_client_text(p.client), local_version);
    r.down = std::max(0, p.down_speed);
    r.up = std::max(0, p.up_speed);
    // The peer flag bits are stored as their decimal number text.
    r.flags = std::to_string(static_cast<std::uint32_t>(p.flags));
    r.source = static_cast<int>(static_cast<std::uint8_t>(p.source));
    const std::optional<double> progress = peer_progress_percent(p.progress, p.progress_ppm);
    r.seed = peer_is_seed(progress, r.down, r.up, static_cast<bool>(p.flags & lt::peer_info::seed));
    // A peer judged a seed without a finished progress figure is shown as 100 percent.
    if (r.seed && (!progress || *progress < 99.9)) {
      r.progress = 100.0;
    } else {
      r.progress = progress.value_or(0.0);
    }
    // Requests we sent and wait for, and those still in the send buffer.
    r.req_out = std::max(count(p.download_queue_length), count(p.requests_in_buffer));
    r.req_in = count(p.upload_queue_length);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<PieceRecord> piece_records(const lt::torrent_handle& handle, int limit) {
  std::vector<PieceRecord> out;
  if (limit <= 0 || !handle.is_valid()) return out;
  std::vector<int> availability;
  handle.piece_availability(availability);
  const lt::torrent_status status = handle.status(lt::torrent_handle::query_pieces);
  // A finished torrent drops its piece picker and reports no availability:
  // the peers' own bit fields give it then.
  if (availability.empty()) {
    const auto info = handle.torrent_file();
    if (!info) return out;
    // One count per piece, starting at zero, filled from each connected peer's bit field.
    availability.assign(static_cast<std::size_t>(info->num_pieces()), 0);
    std::vector<lt::peer_info> peers;
    handle.get_peer_info(peers);
    for (const lt::peer_info& peer : peers) {
      // A peer's bit field may differ in length from the piece count, so only the overlapping part
      // is counted.
      const int bits = std::min(peer.pieces.size(), static_cast<int>(availability.size()));
      for (int i = 0; i < bits; ++i)
        if (peer.pieces.get_bit(lt::piece_index_t{i})) ++availability[static_cast<std::size_t>(i)];
    }
  }
  // At most `limit` rows, e.g. a torrent with 3 pieces and a limit of 10 gives 3 rows.
  const std::size_t n = std::min(availability.size(), static_cast<std::size_t>(limit));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const lt::piece_index_t piece{static_cast<int>(i)};
    // A finished torrent may report an empty bit field.
    const bool have = status.is_seeding || (piece < status.pieces.end_index() && status.pieces.get_bit(piece));
    out.push_back(PieceRecord{static_cast<int>(i), std::max(0, availability[i]), have});
  }
  return out;
}

}  // namespace qm::engine
