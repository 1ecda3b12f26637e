#pragma once
// The control operations on one held torrent: pause, stop, resume, recheck,
// limits, sequential order, file priorities, content rename, save folder,
// upload-only mode, per-torrent DHT, files, options and magnet link. Library
// failures are caught step by step; the operations the engine interface
// documents as failing let their main call's failure through.
#include "core/engine/library_fwd.h"
#include "core/records.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::engine {

// max_connections_per_torrent and max_upload_slots_per_torrent on the handle.
void apply_peer_limits(const libtorrent::torrent_handle& handle, const Json& config);

void pause_handle(const libtorrent::torrent_handle& handle);
// Drops the torrent's peer list, bans included; connected peers are let go.
void forget_peers(const libtorrent::torrent_handle& handle);
// Paused, and the known peers forgotten.
void stop_handle(const libtorrent::torrent_handle& handle);
void resume_handle(const libtorrent::torrent_handle& handle);
// Drops the library's error of the torrent and the upload-only mode a failed
// write put it in; true when it had an error.
bool clear_handle_error(const libtorrent::torrent_handle& handle);
// True when the recheck was started.
bool recheck_handle(const libtorrent::torrent_handle& handle);
// KiB/s; 0 or less = unlimited.
void set_handle_limits(const libtorrent::torrent_handle& handle, int dl_kb, int ul_kb);
void set_handle_sequential(const libtorrent::torrent_handle& handle, bool enabled);
void set_handle_file_priorities(const libtorrent::torrent_handle& handle, const std::vector<int>& priorities);
bool rename_handle_content(const libtorrent::torrent_handle& handle, const std::string& new_name);
[[nodiscard]] std::optional<std::string> handle_save_path(const libtorrent::torrent_handle& handle);
// Creates the folder and asks the library to move the data there.
bool move_handle_storage(const libtorrent::torrent_handle& handle, const std::string& save_path);
bool set_handle_upload_mode(const libtorrent::torrent_handle& handle, bool enabled);
void set_handle_dht(const libtorrent::torrent_handle& handle, bool enabled);
// The configuration's switches, narrowed by the torrent's flags when one is given.
[[nodiscard]] TorrentOptions torrent_options(const Json& config,
                                             const std::optional<libtorrent::torrent_handle>& handle);
[[nodiscard]] std::optional<std::string> handle_magnet(const libtorrent::torrent_handle& handle);
// Asks every torrent to flush its cache (and forget its peers with
// QUILLMERE_CACHE_RESET_CLEAR_PEERS=1); true when any flush was accepted.
bool flush_torrent_caches(const std::vector<std::pair<std::string, libtorrent::torrent_handle>>& torrents);

}  // namespace qm::engine
