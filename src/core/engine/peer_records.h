#pragma once
// The peer and piece tables of the properties dialog, read from a held torrent.
#include "core/engine/library_fwd.h"
#include "core/records.h"

#include <string>
#include <vector>

namespace qm::engine {

// At most `limit` records each, in the library's order. `local_version`
// names peers of this program that give no version of their own.
[[nodiscard]] std::vector<PeerRecord> peer_records(const libtorrent::torrent_handle& handle, int limit,
                                                   const std::string& local_version);
[[nodiscard]] std::vector<PieceRecord> piece_records(const libtorrent::torrent_handle& handle, int limit);

}  // namespace qm::engine
