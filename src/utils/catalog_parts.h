#pragma once
// The catalog's tables, one per area of the program; catalog.cpp joins them.
#include "utils/catalog.h"

#include <span>

namespace qm::catalog_parts {

[[nodiscard]] std::span<const CatalogEntry> window_entries();
[[nodiscard]] std::span<const CatalogEntry> message_entries();
[[nodiscard]] std::span<const CatalogEntry> tracker_entries();
[[nodiscard]] std::span<const CatalogEntry> settings_entries();
[[nodiscard]] std::span<const CatalogEntry> import_entries();
[[nodiscard]] std::span<const CatalogEntry> add_create_entries();
[[nodiscard]] std::span<const CatalogEntry> page_entries();

}  // namespace qm::catalog_parts
