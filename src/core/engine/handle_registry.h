#pragma once
// The torrents the engine holds: info hash -> handle, in the order each hash
// was first registered (the status snapshot's order). The tracker scrape
// threads read it beside the request loop, hence its lock.
#include "core/engine/library_fwd.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qm::engine {

class HandleRegistry final {
 public:
  HandleRegistry();
  ~HandleRegistry();
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Files the handle under its info hash (an entry of the same hash is
  // replaced and keeps its place). Returns the hash; empty when the handle
  // gives none, and then nothing is filed.
  std::string register_handle(const libtorrent::torrent_handle& handle);
  // By the text as given, else by its normalised form.
  [[nodiscard]] std::optional<libtorrent::torrent_handle> find(const std::string& info_hash) const;
  // The key the torrent is filed under: the text as given when it is one,
  // else its normalised form.
  [[nodiscard]] std::string key_of(const std::string& info_hash) const;
  // Whether this very handle is the one filed under the key (a torrent
  // removed and added again has a new handle).
  [[nodiscard]] bool holds(const std::string& key, const libtorrent::torrent_handle& handle) const;
  void forget(const std::string& key);
  // Every torrent in registration order.
  [[nodiscard]] std::vector<std::pair<std::string, libtorrent::torrent_handle>> all() const;
  [[nodiscard]] std::set<std::string> hashes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::engine
