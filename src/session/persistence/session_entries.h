#pragma once
// The session entries of the active profile: one record per torrent in the
// runtime state's map (the list reads it there), and the order they are
// stored in, which every save keeps.
#include "session/list_runtime_state.h"
#include "utils/json.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qm {

class SessionEntries final {
 public:
  // `runtime` must outlive this object. Entries already in its map are
  // taken in the map's order.
  explicit SessionEntries(ListRuntimeState& runtime);

  // Replaces every entry with the stored document's, in its order.
  void load(Json stored);
  // The entry of a torrent, when it is a JSON object.
  [[nodiscard]] Json* find(const std::string& info_hash);
  [[nodiscard]] const Json* find(const std::string& info_hash) const;
  [[nodiscard]] bool contains(const std::string& info_hash) const;
  // Creates or replaces an entry; a new one goes last.
  void store(const std::string& info_hash, Json entry);
  // The entry takes the engine's hash in the place of the stored one.
  void move(const std::string& from, const std::string& to);
  void erase(const std::string& info_hash);
  // The order with every entry the window put into the map directly added
  // at its end: the order a restore walks.
  [[nodiscard]] std::vector<std::string> complete_order();

  // Calls `visit(hash, entry)` for every entry, in stored order; entries put
  // into the map directly come after the known ones.
  template <typename Visit>
  void for_each(Visit&& visit) const;
  // The whole map as the stored document, in stored order.
  [[nodiscard]] Json document() const;
  [[nodiscard]] const std::vector<std::string>& order() const { return order_; }
  [[nodiscard]] std::size_t size() const { return map().size(); }
  [[nodiscard]] bool empty() const { return map().empty(); }

 private:
  [[nodiscard]] std::unordered_map<std::string, Json>& map() { return runtime_._session_entries; }
  [[nodiscard]] const std::unordered_map<std::string, Json>& map() const { return runtime_._session_entries; }

  ListRuntimeState& runtime_;
  std::vector<std::string> order_;
};

template <typename Visit>
void SessionEntries::for_each(Visit&& visit) const {
  const auto& entries = map();
  std::size_t visited = 0;
  for (const std::string& hash : order_) {
    const auto it = entries.find(hash);
    if (it == entries.end()) continue;
    visit(it->first, it->second);
    ++visited;
  }
  if (visited == entries.size()) return;
  const std::unordered_set<std::string_view> known(order_.begin(), order_.end());
  for (const auto& [hash, entry] : entries) {
    if (known.count(hash) == 0) visit(hash, entry);
  }
}

}  // namespace qm
