/*
 * Carries out the control operations on one libtorrent handle, wrapping most library calls in
 * try_step so that a failed step does not stop the steps after it. Pause, stop, resume and recheck
 * each turn auto-management off first, so the library's queue does not undo the state the user
 * asked for. The setters convert the caller's units (KiB/s, integer priorities, a new name) into
 * library calls. The queries (save path, options, magnet link) give nullopt or the configuration's
 * switches when the library throws.
 */
#include "core/engine/torrent_control.h"

#include "core/engine/config_values.h"
#include "core/engine/content_rename.h"
#include "core/engine/library_convert.h"
#include "core/engine/session_settings_plan.h"
#include "core/engine/try_step.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qm::engine {

namespace lt = libtorrent;

void apply_peer_limits(const lt::torrent_handle& handle, const Json& config) {
  const PeerLimits limits = per_torrent_peer_limits(config);
  handle.set_max_connections(limits.max_connections);
  handle.set_max_uploads(limits.max_uploads);
  log_core("peer-limits applied: max_conn=" + std::to_string(limits.max_connections) +
           " max_uploads=" + std::to_string(limits.max_uploads));
}

void pause_handle(const lt::torrent_handle& handle) {
  try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle.set_flags(lt::torrent_flags::paused); });
  // The pause itself is left unwrapped, so its failure reaches the caller, while the flag steps
  // before it may fail quietly.
  handle.pause();
}

void stop_handle(const lt::torrent_handle& handle) {
  try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle.set_flags(lt::torrent_flags::paused); });
  try_step([&] { handle.pause(); });
  // Peers are forgotten only after the pause, once the torrent has stopped using them.
  forget_peers(handle);
}

void forget_peers(const lt::torrent_handle& handle) {
  // Forgetting peers is the one call the library offers only on a mutable handle.
  lt::torrent_handle forgetting = handle;
  // The copy exists only to reach clear_peers through a non-const handle.
  try_step([&] { forgetting.clear_peers(); });
}

void resume_handle(const lt::torrent_handle& handle) {
  try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle.unset_flags(lt::torrent_flags::paused); });
  // The announces come after resume, because a paused torrent would not send them out.
  handle.resume();
  try_step([&] { handle.force_reannounce(); });
  try_step([&] { handle.force_dht_announce(); });
}

bool clear_handle_error(const lt::torrent_handle& handle) {
  bool had_error = false;
  // The error code is read before clear_error wipes it, so the result reports the error the
  // torrent had before this call; empty status flags ask for no optional fields.
  try_step([&] { had_error = static_cast<bool>(handle.status(lt::status_flags_t{}).errc); });
  try_step([&] { handle.clear_error(); });
  try_step([&] { handle.unset_flags(lt::torrent_flags::upload_mode); });
  return had_error;
}

bool recheck_handle(const lt::torrent_handle& handle) {
  try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle.unset_flags(lt::torrent_flags::paused); });
  try_step([&] { handle.resume(); });
  // Only the recheck request decides the result; failures of the unpause steps above it are
  // ignored.
  return try_step([&] { handle.force_recheck(); });
}

void set_handle_limits(const lt::torrent_handle& handle, int dl_kb, int ul_kb) {
  // rate_limit_bytes turns KiB/s into the library's byte rate, with 0 or less becoming unlimited.
  try_step([&] { handle.set_download_limit(rate_limit_bytes(dl_kb)); });
  try_step([&] { handle.set_upload_limit(rate_limit_bytes(ul_kb)); });
}

void set_handle_sequential(const lt::torrent_handle& handle, bool enabled) {
  if (enabled) {
    handle.set_flags(lt::torrent_flags::sequential_download);
  } else {
    handle.unset_flags(lt::torrent_flags::sequential_download);
  }
}

void set_handle_file_priorities(const lt::torrent_handle& handle, const std::vector<int>& priorities) {
  std::vector<lt::download_priority_t> converted;
  converted.reserve(priorities.size());
  for (int priority : priorities) {
    // Values are clamped into the library's 0..7 range: 9 becomes 7 and -1 becomes 0.
    converted.emplace_back(static_cast<std::uint8_t>(std::clamp(priority, 0, 7)));
  }
  try_step([&] { handle.prioritize_files(converted); });
}

bool rename_handle_content(const lt::torrent_handle& handle, const std::string& new_name) {
  try {
    const auto info = handle.torrent_file();
    // A torrent without metadata yet (for example, a magnet still fetching it) has nothing to
    // rename.
    if (!info || info->num_files() < 1) return false;
    const auto renames = plan_content_rename(file_paths(*info), new_name);
    if (!renames) return false;
    int renamed = 0;
    for (const auto& [index, path] : *renames) {
      // Each rename is a separate request, so one rejected file leaves the others renamed; any
      // accepted rename makes the result true.
      if (try_step([&] { handle.rename_file(lt::file_index_t{index}, path); })) ++renamed;
    }
    return renamed > 0;
  } catch (const std::exception& e) {
    log_core(std::string("rename_torrent_content failed: ") + e.what());
    return false;
  }
}

std::optional<std::string> handle_save_path(const lt::torrent_handle& handle) {
  std::string path;
  // When status throws, path stays empty, so a failure and a blank save path both give nullopt.
  try_step([&] { path = trim(handle.status(lt::torrent_handle::query_save_path).save_path); });
  if (path.empty()) return std::nullopt;
  return path;
}

bool move_handle_storage(const lt::torrent_handle& handle, const std::string& save_path) {
  try {
    std::error_code ec;
    // A failure to create the folder is ignored here; the library's move reports its own failure.
    std::filesystem::create_directories(path_from_text(save_path), ec);
    // Files already in the new folder are the user's or an earlier copy of
    // this torrent's data: the torrent takes them as they are (a recheck
    // decides whether they fit), and never writes its own over them.
    handle.move_storage(save_path, lt::move_flags_t::dont_replace);
    return true;
  } catch (const std::exception& e) {
    log_core(std::string("set_torrent_save_path failed: ") + e.what());
    return false;
  }
}

bool set_handle_upload_mode(const lt::torrent_handle& handle, bool enabled) {
  // The library's direct call is deprecated; the torrent flag is its replacement.
  return try_step([&] {
    if (enabled) {
      handle.set_flags(lt::torrent_flags::upload_mode);
    } else {
      handle.unset_flags(lt::torrent_flags::upload_mode);
    }
  });
}

void set_handle_dht(const lt::torrent_handle& handle, bool enabled) {
  try_step([&] {
    if (enabled) {
      handle.unset_flags(lt::torrent_flags::disable_dht);
      // After DHT is turned back on, an immediate announce avoids waiting for the next scheduled
      // round.
      handle.force_dht_announce();
    } else {
      handle.set_flags(lt::torrent_flags::disable_dht);
    }
  });
}

TorrentOptions torrent_options(const Json& config, const std::optional<lt::torrent_handle>& handle) {
  TorrentOptions out;
  bool dht = read_config_flag(config, "dht", true);
  bool pex = read_config_flag(config, "pex", true);
  bool lsd = read_config_flag(config, "lsd", true);
  if (handle) {
    try {
      const lt::torrent_flags_t flags = handle->flags();
      if (flags & lt::torrent_flags::disable_dht) dht = false;
      if (flags & lt::torrent_flags::disable_pex) pex = false;
      if (flags & lt::torrent_flags::disable_lsd) lsd = false;
      // A private torrent turns off all three switches, whatever the configuration or its own
      // flags say.
      if (const auto info = handle->torrent_file(); info && info->priv()) dht = pex = lsd = false;
    } catch (const std::exception&) {
      // The configuration's switches stand.
    }
  }
  out.dht_enabled = dht;
  out.pex_enabled = pex;
  out.lsd_enabled = lsd;
  return out;
}

std::optional<std::string> handle_magnet(const lt::torrent_handle& handle) {
  try {
    std::string link = lt::make_magnet_uri(handle);
    if (link.empty()) return std::nullopt;
    return link;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool flush_torrent_caches(const std::vector<std::pair<std::string, lt::torrent_handle>>& torrents) {
  bool flushed = false;
  const bool clear_peers = env_switch_on("QUILLMERE_CACHE_RESET_CLEAR_PEERS");
  // Each pair is copied so that the handle can be used for the non-const clear_peers call.
  for (auto [hash, handle] : torrents) {
    // try_step runs before the ||, so every torrent is flushed even after an earlier flush has
    // already succeeded.
    flushed = try_step([&] { handle.flush_cache(); }) || flushed;
    if (clear_peers) try_step([&] { handle.clear_peers(); });
  }
  return flushed;
}

}  // namespace qm::engine
