#pragma once
// The add paths' check of a torrent's metadata before anything is added:
// file paths that would leave the save folder and link entries block the
// torrent while `security.block_unsafe_torrent_paths` is on. Also the text a
// user reads when the engine refused an add for the same reasons.
#include "core/records.h"
#include "utils/json.h"

#include <string>

namespace qm {

struct MetadataSecurity {
  bool secure = true;
  std::string reason;  // localised; empty when secure
};

// The engine's `unsafe_paths`, else every file path that fails the safe
// relative path test; then `special_links`. The first three are named.
[[nodiscard]] MetadataSecurity validate_torrent_metadata_security(const TorrentInspection& metadata,
                                                                  const Json& config);

// The engine's two blocking failures become the catalog's texts; any other
// text is shown as it is.
[[nodiscard]] std::string localize_torrent_add_error(const std::string& failure, const Json& config);

}  // namespace qm
