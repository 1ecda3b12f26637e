#pragma once
// The peer and piece tables of the properties dialog, read from a held torrent.
#include "core/engine/library_fwd.h"
#include "core/records.h"

#include <vector>

namespace qm::engine {

// At most `limit` records each.
[[nodiscard]] std::vector<PeerRecord> peer_records(const libtorrent::torrent_handle& handle, int limit);
[[nodiscard]] std::vector<PieceRecord> piece_records(const libtorrent::torrent_handle& handle, int limit);

}  // namespace qm::engine
