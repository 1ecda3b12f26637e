#include "session/list/status_index.h"

namespace qm {

void StatusIndex::index(const std::vector<TorrentStatus>& snapshot) {
  by_hash_.clear();
  by_hash_.reserve(snapshot.size());
  // A hash that comes twice keeps its last status, as a map assignment would.
  for (const TorrentStatus& status : snapshot) by_hash_[status.info_hash] = &status;
}

const TorrentStatus* StatusIndex::find(std::string_view info_hash) const {
  const auto it = by_hash_.find(info_hash);
  return it == by_hash_.end() ? nullptr : it->second;
}

}  // namespace qm
