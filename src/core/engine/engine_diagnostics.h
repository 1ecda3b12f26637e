#pragma once
// The diagnostic records of the window's diagnostics: one debug record per
// torrent and one record of the session's listening and switches.
#include "core/engine/library_fwd.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::engine {

// What the session configurator knows about listening.
struct ListenFacts {
  std::string listen_interfaces_used;  // empty: the session's own setting is reported
  std::optional<std::string> listen_error;
};

// One record per torrent in the given order; a torrent whose status cannot be
// read gives its hash and the failure.
[[nodiscard]] std::vector<Json> debug_snapshot(
    const std::vector<std::pair<std::string, libtorrent::torrent_handle>>& torrents);
// Only `error` when the session status cannot be read.
[[nodiscard]] Json session_debug(libtorrent::session& session, const Json& config, const ListenFacts& listen);

}  // namespace qm::engine
