#include "core/engine/peer_records.h"

namespace qm::engine {

// This engine reports no peers or pieces yet: the dialog's tables stay empty,
// the neutral answer of the engine interface.
std::vector<PeerRecord> peer_records(const libtorrent::torrent_handle& /*handle*/, int /*limit*/) { return {}; }

std::vector<PieceRecord> piece_records(const libtorrent::torrent_handle& /*handle*/, int /*limit*/) { return {}; }

}  // namespace qm::engine
