#pragma once
// Bringing torrents into the session: from a .torrent file (with the metadata
// security check and reuse of saved resume data) or from a magnet link. Both
// end in the same post-add sequence; what differs is passed to it.
#include "core/engine/handle_registry.h"
#include "core/engine/library_fwd.h"
#include "core/records.h"
#include "utils/json.h"

#include <string>

namespace qm::engine {

// What a path asks of the post-add sequence besides the common steps.
struct PostAddSteps {
  // Check the data before the torrent runs (seeding from existing data).
  bool recheck = false;
  // The hash to answer when the handle cannot give its own.
  std::string fallback_info_hash;
};

class TorrentAdder final {
 public:
  TorrentAdder(libtorrent::session& session, HandleRegistry& registry);

  // Returns the info hash; throws std::runtime_error with the reason (an
  // unreadable file, blocked metadata, the library's refusal).
  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options, const Json& config);
  std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options, const Json& config);

 private:
  // The steps after every add, each failure ignored: auto-management off,
  // rate limits unlimited, per-torrent peer limits, the recheck when asked,
  // resume, then a tracker and a DHT announce (the torrent runs by then, so
  // the announces go out), and the handle is registered.
  std::string finish_add(const libtorrent::torrent_handle& handle, const PostAddSteps& steps, const Json& config);

  libtorrent::session& session_;
  HandleRegistry& registry_;
};

}  // namespace qm::engine
