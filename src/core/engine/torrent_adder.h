#pragma once
// Bringing torrents into the session: from a .torrent file (with the metadata
// security check and reuse of saved resume data) or from a magnet link. Both
// end in the same post-add sequence; what differs is passed to it.
#include "core/engine/handle_registry.h"
#include "core/engine/library_fwd.h"
#include "core/records.h"
#include "utils/json.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qm::engine {

// A restore's add of a torrent the session already holds.
class DuplicateTorrent final : public std::runtime_error {
 public:
  explicit DuplicateTorrent(std::string info_hash)
      : std::runtime_error("The torrent is already in the session: " + info_hash), info_hash_(std::move(info_hash)) {}
  [[nodiscard]] const std::string& info_hash() const { return info_hash_; }

 private:
  std::string info_hash_;
};

// A torrent just added: the hash the registry files it under, and its size
// when the metadata is known.
struct AddedTorrent {
  std::string info_hash;
  std::int64_t total_size = 0;
  // Its resume data claims pieces, yet none of its files is in the save folder.
  bool data_missing = false;
};

// What a path asks of the post-add sequence besides the common steps.
struct PostAddSteps {
  // Check the data before the torrent runs (seeding from existing data).
  bool recheck = false;
  // The hash to answer when the handle cannot give its own.
  std::string fallback_info_hash;
  // Added paused and left so: no resume, no announce.
  bool held = false;
};

// How an add goes besides its options.
struct AddMode {
  bool held = false;              // added paused, never started first
  bool refuse_duplicate = false;  // a torrent already held throws DuplicateTorrent
  bool report_missing_data = false;  // AddedTorrent::data_missing is looked at
};

class TorrentAdder final {
 public:
  TorrentAdder(libtorrent::session& session, HandleRegistry& registry);

  // Returns the info hash; throws std::runtime_error with the reason (an
  // unreadable file, blocked metadata, the library's refusal).
  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options, const Json& config);
  std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options, const Json& config);
  // The restore's add of one stored torrent: held ones are added paused, a
  // torrent already held throws DuplicateTorrent, other failures throw
  // std::runtime_error with the reason.
  AddedTorrent restore(const RestoreRequest& request, const Json& config);

 private:
  AddedTorrent add_file(const std::string& path, const AddTorrentFileOptions& options, const Json& config,
                        AddMode mode);
  AddedTorrent add_link(const std::string& magnet, const AddMagnetOptions& options, const Json& config,
                        AddMode mode);

  // The steps after every add, each failure ignored: auto-management off,
  // rate limits unlimited, per-torrent peer limits, the recheck when asked,
  // resume, then a tracker and a DHT announce (the torrent runs by then, so
  // the announces go out), and the handle is registered.
  std::string finish_add(const libtorrent::torrent_handle& handle, const PostAddSteps& steps, const Json& config);

  libtorrent::session& session_;
  HandleRegistry& registry_;
};

}  // namespace qm::engine
