#pragma once
// The built-in message catalog: one entry per key with its English and
// Russian texts side by side, so both languages always hold the same keys.
#include <span>
#include <string_view>

namespace qm {

struct CatalogEntry {
  std::string_view key;
  std::string_view en;
  std::string_view ru;
};

// Every entry of the catalog, grouped by key prefix.
[[nodiscard]] std::span<const CatalogEntry> catalog_entries();

// The entry of `key`, or nullptr for a key the catalog does not have.
[[nodiscard]] const CatalogEntry* find_catalog_entry(std::string_view key);

}  // namespace qm
