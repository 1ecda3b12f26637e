/*
 * Joins the seven catalog parts into one vector on first use and indexes it by key, so a lookup is
 * one hash-map probe. Both structures live for the rest of the program.
 */
#include "utils/catalog.h"

#include "utils/catalog_parts.h"

#include <unordered_map>
#include <vector>

namespace qm {

namespace {

struct CatalogIndex {
  std::vector<CatalogEntry> entries;
  std::unordered_map<std::string_view, const CatalogEntry*> by_key;
};

const CatalogIndex& catalog_index() {
  static const CatalogIndex index = [] {
    CatalogIndex built;
    for (const auto part :
         {catalog_parts::window_entries(), catalog_parts::message_entries(),
          catalog_parts::tracker_entries(), catalog_parts::settings_entries(),
          catalog_parts::import_entries(), catalog_parts::add_create_entries(),
          catalog_parts::page_entries()}) {
      built.entries.insert(built.entries.end(), part.begin(), part.end());
    }
    built.by_key.reserve(built.entries.size());
    // The entries vector is complete before the map points into it.
    for (const CatalogEntry& entry : built.entries) built.by_key.emplace(entry.key, &entry);
    // Returning moves or elides the local, and a moved vector keeps its element buffer, so the
    // map's pointers stay valid.
    return built;
  }();
  return index;
}

}  // namespace

std::span<const CatalogEntry> catalog_entries() { return catalog_index().entries; }

const CatalogEntry* find_catalog_entry(std::string_view key) {
  const auto& by_key = catalog_index().by_key;
  const auto found = by_key.find(key);
  return found == by_key.end() ? nullptr : found->second;
}

}  // namespace qm
