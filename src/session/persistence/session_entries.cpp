/*
 * Keeps the entry map, which lives in the runtime state, paired with order_, the list of hashes
 * that fixes the order saves and restores use. Each method here that adds, renames or removes a
 * key also updates order_. The window can still write to the map directly, so order_ may fall
 * behind it; complete_order and for_each put such keys after the known ones, and document writes
 * the map out in that order.
 */
#include "session/persistence/session_entries.h"

#include <algorithm>

namespace qm {

SessionEntries::SessionEntries(ListRuntimeState& runtime) : runtime_(runtime) {
  // An unordered map has no defined iteration order, so entries already present at construction
  // get an arbitrary one.
  for (const auto& [hash, entry] : map()) order_.push_back(hash);
}

void SessionEntries::load(Json stored) {
  auto& entries = map();
  entries.clear();
  order_.clear();
  // A stored value that is not an object loads as no entries; keys of an object are unique, so
  // order_ gets no duplicates.
  if (!stored.is_object()) return;
  entries.reserve(stored.size());
  order_.reserve(stored.size());
  for (auto& [hash, entry] : stored.items()) {
    if (hash.empty()) continue;
    entries.emplace(hash, std::move(entry));
    order_.push_back(hash);
  }
}

Json* SessionEntries::find(const std::string& info_hash) {
  const auto it = map().find(info_hash);
  return it == map().end() || !it->second.is_object() ? nullptr : &it->second;
}

const Json* SessionEntries::find(const std::string& info_hash) const {
  const auto it = map().find(info_hash);
  return it == map().end() || !it->second.is_object() ? nullptr : &it->second;
}

bool SessionEntries::contains(const std::string& info_hash) const { return map().count(info_hash) != 0; }

void SessionEntries::store(const std::string& info_hash, Json entry) {
  auto& entries = map();
  const auto it = entries.find(info_hash);
  if (it == entries.end()) {
    entries.emplace(info_hash, std::move(entry));
    order_.push_back(info_hash);
  } else {
    it->second = std::move(entry);
    // A key written into the map directly is in the map but not in order_; replacing it here also
    // gives it a place at the end.
    if (std::find(order_.begin(), order_.end(), info_hash) == order_.end()) order_.push_back(info_hash);
  }
}

void SessionEntries::move(const std::string& from, const std::string& to) {
  auto& entries = map();
  const auto it = entries.find(from);
  if (it == entries.end() || from == to) return;
  Json entry = std::move(it->second);
  entries.erase(it);
  // If the target hash already has an entry, that entry is overwritten and from's place is
  // dropped, so to keeps its own place; otherwise to takes from's place. Example: order [a,b,c]
  // and move(a,c) give [b,c], with a's record now under c.
  const bool target_known = entries.count(to) != 0;
  entries[to] = std::move(entry);
  const auto pos = std::find(order_.begin(), order_.end(), from);
  if (target_known) {
    if (pos != order_.end()) order_.erase(pos);
  } else if (pos != order_.end()) {
    *pos = to;
  } else {
    order_.push_back(to);
  }
}

void SessionEntries::erase(const std::string& info_hash) {
  map().erase(info_hash);
  const auto pos = std::find(order_.begin(), order_.end(), info_hash);
  if (pos != order_.end()) order_.erase(pos);
}

std::vector<std::string> SessionEntries::complete_order() {
  // Equal sizes are taken to mean nothing was added directly. Otherwise each map key missing from
  // the order is appended, in map iteration order.
  if (order_.size() != map().size()) {
    std::unordered_set<std::string> known(order_.begin(), order_.end());
    for (const auto& [hash, entry] : map()) {
      if (known.insert(hash).second) order_.push_back(hash);
    }
  }
  return order_;
}

Json SessionEntries::document() const {
  Json document = Json::object();
  // Appended to the member list directly: the order keeps each hash once,
  // and the object's own insertion would look every key up again.
  auto& members = static_cast<Json::object_t::Container&>(document.get_ref<Json::object_t&>());
  members.reserve(map().size());
  for_each([&](const std::string& hash, const Json& entry) { members.emplace_back(hash, entry); });
  return document;
}

}  // namespace qm
