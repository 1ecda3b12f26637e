/*
 * Translates libtorrent objects into the program's records: info-hash text, status figures, error
 * texts, inspection records, file lists, security flags and debug JSON. torrent_file_bytes goes
 * the other way and rebuilds a bencoded .torrent document around the library's raw info section.
 * Every info-hash function goes through hash_hex, so handles, statuses, torrent_info and add
 * parameters all yield the same key form that the handle registry files torrents under.
 */
#include "core/engine/library_convert.h"

#include "core/engine/info_hash.h"
#include "core/engine_messages.h"
#include "core/engine/metadata_security.h"
#include "utils/text.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <cerrno>
#include <map>

namespace qm::engine {

namespace lt = libtorrent;

namespace {

// Gives the v1 hash when there is one, else the library's best hash. An all-zero best hash means
// no hash is known, and it comes back as empty text so that callers such as register_handle file
// nothing.
std::string hash_hex(const lt::info_hash_t& hashes) {
  if (hashes.has_v1()) return to_hex(std::string_view(hashes.v1.data(), hashes.v1.size()));
  const lt::sha1_hash best = hashes.get_best();
  if (best.is_all_zeros()) return {};
  return to_hex(std::string_view(best.data(), best.size()));
}

// The category name and number, in the form "category:value", used only when the library gives no
// message.
std::string error_text(const lt::error_code& ec) {
  if (!ec) return {};
  return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

// Writes a bencode byte string as its length, a colon and the bytes, so "info" becomes "4:info".
void put_string(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

}  // namespace

std::string handle_info_hash(const lt::torrent_handle& handle) { return hash_hex(handle.info_hashes()); }

std::string status_info_hash(const lt::torrent_status& status) { return hash_hex(status.info_hashes); }

std::string torrent_info_hash(const lt::torrent_info& info) { return hash_hex(info.info_hashes()); }

std::string params_info_hash(const lt::add_torrent_params& params) { return hash_hex(params.info_hashes); }

std::string storage_error_text(const lt::error_code& error, const std::string& file) {
  if (!error) return {};
  std::string text;
  // Only generic and system categories carry errno numbers; the same number in another category
  // means something else, so only these two are mapped.
  if (error.category() == boost::system::generic_category() || error.category() == boost::system::system_category()) {
    switch (error.value()) {
      case ENOSPC:
      // A quota exceeded or a file too large is reported as a full disk.
      case EDQUOT:
      case EFBIG: text = ENGINE_STORAGE_DISK_FULL; break;
      case EROFS: text = ENGINE_STORAGE_READ_ONLY; break;
      case EACCES:
      case EPERM: text = ENGINE_STORAGE_NO_PERMISSION; break;
      case ENOENT: text = ENGINE_STORAGE_FILE_MISSING; break;
      default: break;
    }
  }
  // The fallbacks go from the library's message to the category and number, so any error yields
  // non-empty text.
  if (text.empty()) text = error.message();
  if (text.empty()) text = error_text(error);
  if (!file.empty()) text += " (" + file + ")";
  return text;
}

std::string torrent_error_text(const lt::torrent_status& st) {
  if (!st.errc) return {};
  std::string file;
  // A negative index names no particular file; an index at or above the file count is also
  // ignored.
  const int index = static_cast<int>(st.error_file);
  if (index >= 0) {
    // torrent_file is a weak reference; when the lock gives null, the error is reported without a
    // file name.
    if (const auto info = st.torrent_file.lock(); info && index < info->num_files()) {
      file = info->files().file_path(st.error_file);
    }
  }
  return storage_error_text(st.errc, file);
}

LibraryStatusFigures status_figures(const lt::torrent_status& st, const std::string& info_hash) {
  LibraryStatusFigures f;
  f.info_hash = info_hash;
  f.name = st.name;
  f.has_metadata = st.has_metadata;
  f.total_wanted = st.total_wanted;
  f.total_wanted_done = st.total_wanted_done;
  // Total size and piece count are set only when metadata is present and still held; otherwise
  // they keep the record's defaults.
  if (st.has_metadata) {
    if (const auto info = st.torrent_file.lock()) {
      f.metadata_total_size = info->total_size();
      f.num_pieces = info->num_pieces();
    }
  }
  f.progress = static_cast<double>(st.progress);
  f.download_rate = st.download_rate;
  f.payload_download_rate = st.download_payload_rate;
  f.upload_rate = st.upload_rate;
  f.payload_upload_rate = st.upload_payload_rate;
  f.num_peers = st.num_peers;
  f.num_seeds = st.num_seeds;
  f.state_code = static_cast<int>(st.state);
  f.all_time_upload = st.all_time_upload;
  f.all_time_download = st.all_time_download;
  f.session_upload = st.total_upload;
  f.session_payload_upload = st.total_payload_upload;
  f.session_download = st.total_download;
  f.session_payload_download = st.total_payload_download;
  f.paused = static_cast<bool>(st.flags & lt::torrent_flags::paused);
  f.library_is_seed = st.is_seeding;
  // While checking, the library's progress is the check's own progress.
  f.checking_figures = {static_cast<double>(st.progress)};
  f.checking_figures_ppm = {static_cast<double>(st.progress_ppm)};
  // st.num_pieces counts the pieces the torrent already has, not the metadata's total set from
  // num_pieces above.
  f.verified_pieces = st.num_pieces;
  f.error = torrent_error_text(st);
  return f;
}

TorrentInspection inspection_of(const lt::torrent_info& info) {
  TorrentInspection out;
  out.info_hash = torrent_info_hash(info);
  out.name = info.name();
  out.total_size = info.total_size();
  out.num_files = info.num_files();
  out.comment = trim(info.comment());
  out.creator = trim(info.creator());
  // Empty tracker URLs are skipped. Tracker URLs are kept untrimmed, while web seeds are trimmed
  // before the empty check.
  for (const lt::announce_entry& tracker : info.trackers()) {
    if (!tracker.url.empty()) out.trackers.push_back(tracker.url);
  }
  for (const lt::web_seed_entry& seed : info.web_seeds()) {
    std::string url = trim(seed.url);
    if (!url.empty()) out.web_seeds.push_back(std::move(url));
  }
  // Only the host of each DHT node is kept; its port is dropped.
  for (const auto& node : info.nodes()) out.nodes.push_back(node.first);
  const lt::file_storage& files = info.files();
  for (const lt::file_index_t index : files.file_range()) {
    out.files.push_back({static_cast<int>(index), files.file_path(index), files.file_size(index)});
  }
  return out;
}

// Flags come from three sources: the raw bytes when given, the library's info section and its
// parsed file list. The same path can be flagged by more than one source, which is why
// remove_duplicate_flags runs at the end.
SecurityFlags torrent_security_flags(const lt::torrent_info& info, std::optional<std::string_view> torrent_file_bytes) {
  SecurityFlags flags;
  if (torrent_file_bytes) collect_torrent_bytes_security_flags(*torrent_file_bytes, flags);
  const auto section = info.info_section();
  collect_info_section_security_flags(std::string_view(section.data(), static_cast<std::size_t>(section.size())),
                                      flags);
  const lt::file_storage& files = info.files();
  if (files.num_files() <= 0) return flags;
  for (const lt::file_index_t index : files.file_range()) {
    const std::string path = files.file_path(index);
    // Each path from the library goes through the same path check as the raw bencode passes.
    if (!is_safe_torrent_relative_path(path)) add_unsafe_path(flags, path);
    // The library has no hard-link flag; a symbolic link carries its flag
    // (asking for a link target of any other file is not allowed).
    if (files.file_flags(index) & lt::file_storage::flag_symlink) add_special_link(flags, path.empty() ? "-" : path);
  }
  remove_duplicate_flags(flags);
  return flags;
}

std::vector<std::string> file_paths(const lt::torrent_info& info) {
  std::vector<std::string> paths;
  const lt::file_storage& files = info.files();
  for (const lt::file_index_t index : files.file_range()) paths.push_back(files.file_path(index));
  return paths;
}

std::vector<FileRecord> file_records(const lt::torrent_handle& handle) {
  std::vector<FileRecord> records;
  // With no metadata there is no file list, and an empty vector is returned.
  const auto info = handle.torrent_file();
  if (!info) return records;
  const std::vector<lt::download_priority_t> priorities = handle.get_file_priorities();
  const lt::file_storage& files = info->files();
  for (const lt::file_index_t index : files.file_range()) {
    FileRecord record;
    record.index = static_cast<int>(index);
    record.path = files.file_path(index);
    record.size = files.file_size(index);
    const auto position = static_cast<std::size_t>(record.index);
    // A file past the end of the priority vector gets priority 1. The priority is read as its
    // underlying byte and then widened to int.
    record.priority = position < priorities.size() ? static_cast<int>(static_cast<std::uint8_t>(priorities[position])) : 1;
    if (record.priority < 0) record.priority = 0;
    records.push_back(std::move(record));
  }
  return records;
}

Json debug_record(const lt::torrent_status& st, const std::string& info_hash) {
  Json record = Json::object();
  record["info_hash"] = info_hash;
  record["name"] = st.name;
  // Any state not listed here is reported as "unknown".
  record["state"] = std::string(st.state == lt::torrent_status::checking_files          ? "checking_files"
                                : st.state == lt::torrent_status::downloading_metadata  ? "downloading_metadata"
                                : st.state == lt::torrent_status::downloading           ? "downloading"
                                : st.state == lt::torrent_status::finished              ? "finished"
                                : st.state == lt::torrent_status::seeding               ? "seeding"
                                : st.state == lt::torrent_status::checking_resume_data  ? "checking_resume_data"
                                                                                         : "unknown");
  record["paused"] = static_cast<bool>(st.flags & lt::torrent_flags::paused);
  record["auto_managed"] = static_cast<bool>(st.flags & lt::torrent_flags::auto_managed);
  record["has_metadata"] = st.has_metadata;
  record["is_seed"] = st.is_seeding;
  record["progress"] = static_cast<double>(st.progress);
  record["download_rate"] = st.download_rate;
  record["upload_rate"] = st.upload_rate;
  record["num_peers"] = st.num_peers;
  record["num_seeds"] = st.num_seeds;
  Json trackers_info = Json::array();
  std::size_t tracker_count = 0;
  try {
    // trackers() may throw for a torrent removed meanwhile. The catch below then leaves the count
    // at 0 and the array empty.
    const std::vector<lt::announce_entry> trackers = st.handle.trackers();
    tracker_count = trackers.size();
    // Only the first three trackers are detailed; the "trackers" field still gives the full count.
    for (std::size_t i = 0; i < trackers.size() && i < 3; ++i) {
      const lt::announce_entry& tracker = trackers[i];
      Json item = Json::object();
      item["url"] = tracker.url;
      int fails = 0;
      bool updating = false;
      std::string message;
      std::string last_error;
      // Each tracker is summed up over all its endpoints and per-hash entries: the highest fail
      // count, updating if any entry is, and the first non-empty message and the first error.
      for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
        for (const lt::announce_infohash& per_hash : endpoint.info_hashes) {
          fails = std::max(fails, static_cast<int>(per_hash.fails));
          updating = updating || per_hash.updating;
          if (message.empty()) message = per_hash.message;
          if (last_error.empty()) last_error = error_text(per_hash.last_error);
        }
      }
      item["fails"] = fails;
      item["verified"] = static_cast<bool>(tracker.verified);
      item["updating"] = updating;
      item["message"] = message;
      item["last_error"] = last_error;
      trackers_info.push_back(std::move(item));
    }
  } catch (const std::exception&) {
    // A torrent removed meanwhile simply reports no trackers.
  }
  record["trackers"] = tracker_count;
  record["trackers_info"] = std::move(trackers_info);
  record["total_wanted"] = st.total_wanted;
  record["total_wanted_done"] = st.total_wanted_done;
  record["need_save_resume_data"] = st.need_save_resume;
  // This is the library's raw message, not the mapped text that status_figures carries.
  record["error"] = st.errc ? st.errc.message() : std::string();
  return record;
}

std::string torrent_file_bytes(const lt::torrent_info& info) {
  // Bencode dictionaries need their keys in sorted order. The keys are written as announce,
  // announce-list, comment, created by, info, piece layers and url-list, which is already byte
  // order.
  std::string out = "d";
  const std::vector<lt::announce_entry>& trackers = info.trackers();
  if (!trackers.empty()) {
    put_string(out, "announce");
    put_string(out, trackers.front().url);
    // std::map groups URLs by tier in ascending tier order and keeps input order within a tier.
    // Trackers a (tier 0), b (tier 1) and c (tier 0) give [[a, c], [b]].
    std::map<int, std::vector<std::string>> tiers;
    for (const lt::announce_entry& tracker : trackers) tiers[tracker.tier].push_back(tracker.url);
    put_string(out, "announce-list");
    out += 'l';
    for (const auto& [tier, urls] : tiers) {
      out += 'l';
      for (const std::string& url : urls) put_string(out, url);
      out += 'e';
    }
    out += 'e';
  }
  if (!info.comment().empty()) {
    put_string(out, "comment");
    put_string(out, info.comment());
  }
  if (!info.creator().empty()) {
    put_string(out, "created by");
    put_string(out, info.creator());
  }
  const auto section = info.info_section();
  put_string(out, "info");
  // The info section is appended exactly as the library holds it, already bencoded, so its bytes
  // and therefore the info hash stay unchanged.
  out.append(section.data(), static_cast<std::size_t>(section.size()));
  if (info.v2()) {
    // Layers are keyed by each file's raw 32-byte root. std::string compares chars as unsigned, so
    // the map gives the byte order bencode requires.
    std::map<std::string, std::string> layers;
    const lt::file_storage& files = info.files();
    for (const lt::file_index_t index : files.file_range()) {
      // Pad files and files whose piece layer is empty are left out.
      if (files.pad_file_at(index)) continue;
      const auto layer = info.piece_layer(index);
      if (layer.empty()) continue;
      const lt::sha256_hash root = files.root(index);
      layers[std::string(root.data(), root.size())] = std::string(layer.data(), static_cast<std::size_t>(layer.size()));
    }
    if (!layers.empty()) {
      put_string(out, "piece layers");
      out += 'd';
      for (const auto& [root, layer] : layers) {
        put_string(out, root);
        put_string(out, layer);
      }
      out += 'e';
    }
  }
  std::vector<std::string> seeds;
  for (const lt::web_seed_entry& seed : info.web_seeds()) {
    // Only url_seed entries go into url-list; web seeds of other types are not written.
    if (seed.type == lt::web_seed_entry::url_seed) seeds.push_back(seed.url);
  }
  if (!seeds.empty()) {
    put_string(out, "url-list");
    out += 'l';
    for (const std::string& seed : seeds) put_string(out, seed);
    out += 'e';
  }
  // Closes the top-level dictionary.
  out += 'e';
  return out;
}

}  // namespace qm::engine
