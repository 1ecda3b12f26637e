#pragma once
// The latest status of every torrent, found by hash. The statuses stay in
// the tick's snapshot and the index points into it, so the window holds each
// status once. Whoever replaces or reorders the snapshot clears the index
// first and indexes the new one after.
#include "core/records.h"

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

class StatusIndex final {
 public:
  // `snapshot` must stay as it is until the next clear().
  void index(const std::vector<TorrentStatus>& snapshot);
  void clear() { by_hash_.clear(); }

  [[nodiscard]] const TorrentStatus* find(std::string_view info_hash) const;
  [[nodiscard]] bool contains(std::string_view info_hash) const { return by_hash_.count(info_hash) != 0; }
  [[nodiscard]] std::size_t size() const { return by_hash_.size(); }
  [[nodiscard]] bool empty() const { return by_hash_.empty(); }
  // (hash, status) pairs in no particular order.
  [[nodiscard]] auto begin() const { return by_hash_.begin(); }
  [[nodiscard]] auto end() const { return by_hash_.end(); }

 private:
  // Keys view the statuses' own hashes.
  std::unordered_map<std::string_view, const TorrentStatus*> by_hash_;
};

}  // namespace qm
