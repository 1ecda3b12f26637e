/*
 * Keeps a thread-safe table from info-hash text to torrent handle, with a separate list that holds
 * each hash in the order it was first registered. Every method holds the one mutex in State for
 * its whole body, so another thread sees a call either fully done or not yet begun.
 * register_handle takes its key from the handle itself. find and key_of accept user text and fall
 * back to its normalised form. forget clears a key from both the map and the list, and all walks
 * the list so its output follows registration order.
 */
#include "core/engine/handle_registry.h"

#include "core/engine/info_hash.h"
#include "core/engine/library_convert.h"

#include <libtorrent/torrent_handle.hpp>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace qm::engine {

namespace lt = libtorrent;

// After each call returns, 'order' and 'handles' hold the same keys, and 'order' holds each key
// once.
struct HandleRegistry::State {
  mutable std::mutex mutex;
  std::vector<std::string> order;
  std::unordered_map<std::string, lt::torrent_handle> handles;
};

HandleRegistry::HandleRegistry() : state_(std::make_unique<State>()) {}

HandleRegistry::~HandleRegistry() = default;

std::string HandleRegistry::register_handle(const lt::torrent_handle& handle) {
  std::string hash;
  // handle_info_hash may throw for a handle the library rejects; such a handle is treated like one
  // with no hash and is not filed.
  try {
    hash = handle_info_hash(handle);
  } catch (const std::exception&) {
    return {};
  }
  if (hash.empty()) return {};
  std::lock_guard lock(state_->mutex);
  // Only a new hash joins the order list, so registering a hash again keeps its first position
  // while the next line swaps in the newer handle.
  if (state_->handles.find(hash) == state_->handles.end()) state_->order.push_back(hash);
  state_->handles[hash] = handle;
  return hash;
}

std::optional<lt::torrent_handle> HandleRegistry::find(const std::string& info_hash) const {
  std::lock_guard lock(state_->mutex);
  if (auto it = state_->handles.find(info_hash); it != state_->handles.end()) return it->second;
  // The exact text is tried first, so a stored key matches without normalising. A 40-character
  // upper-case hex hash misses there, is lower-cased here and then hits.
  const std::string normalized = normalize_info_hash(info_hash);
  if (normalized.empty()) return std::nullopt;
  if (auto it = state_->handles.find(normalized); it != state_->handles.end()) return it->second;
  return std::nullopt;
}

std::string HandleRegistry::key_of(const std::string& info_hash) const {
  std::lock_guard lock(state_->mutex);
  if (state_->handles.count(info_hash) != 0) return info_hash;
  // This gives the normalised form even when nothing is filed under it, and empty text when the
  // input is no hash at all.
  return normalize_info_hash(info_hash);
}

bool HandleRegistry::holds(const std::string& key, const lt::torrent_handle& handle) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->handles.find(key);
  // Compares the handles themselves, so a stale handle kept from before a remove and re-add gives
  // false.
  return it != state_->handles.end() && it->second == handle;
}

void HandleRegistry::forget(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  state_->handles.erase(key);
  // Erase-remove drops the key from the order list; a key that is not filed leaves both containers
  // unchanged.
  state_->order.erase(std::remove(state_->order.begin(), state_->order.end(), key), state_->order.end());
}

std::vector<std::pair<std::string, lt::torrent_handle>> HandleRegistry::all() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::pair<std::string, lt::torrent_handle>> out;
  out.reserve(state_->order.size());
  for (const std::string& hash : state_->order) {
    // The map lookup skips any listed key that has no handle.
    if (auto it = state_->handles.find(hash); it != state_->handles.end()) out.emplace_back(hash, it->second);
  }
  return out;
}

std::set<std::string> HandleRegistry::hashes() const {
  std::lock_guard lock(state_->mutex);
  // The set sorts the keys, so registration order is not kept here.
  return {state_->order.begin(), state_->order.end()};
}

}  // namespace qm::engine
