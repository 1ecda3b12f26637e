/*
 * Loads .torrent files into the library's metadata object and builds inspection records, either
 * from a file on disk or from a torrent the session holds. load_torrent_file reads the bytes under
 * a size cap and parses them, turning both read and parse failures into std::runtime_error.
 * inspect_torrent_file wraps it and logs any exception, returning an empty result.
 * inspect_held_torrent asks the handle for its metadata and returns a reduced record while there
 * is none. export_torrent_file serialises the held metadata back to a file.
 */
#include "core/engine/torrent_file_reader.h"

#include "core/engine/library_convert.h"
#include "core/engine/resume_store.h"
#include "core/engine_messages.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <stdexcept>
#include <system_error>

namespace qm::engine {

namespace lt = libtorrent;

namespace {

// The library refuses larger metadata anyway; reading stops here.
constexpr std::size_t MAX_TORRENT_FILE_BYTES = 10'000'000;

// Copies the two flags computed by torrent_security_flags into the record. The raw file bytes are
// passed when the caller has them, and nullopt for a held torrent.
void add_security_flags(TorrentInspection& record, const lt::torrent_info& info,
                        std::optional<std::string_view> torrent_file_bytes) {
  const SecurityFlags flags = torrent_security_flags(info, torrent_file_bytes);
  record.unsafe_paths = flags.unsafe_paths;
  record.special_links = flags.special_links;
}

}  // namespace

LoadedTorrentFile load_torrent_file(const std::string& path) {
  LoadedTorrentFile loaded;
  auto bytes = read_file_bytes(path_from_text(path), MAX_TORRENT_FILE_BYTES);
  // An empty result from the reader is reported with the path appended to the message.
  if (!bytes) throw std::runtime_error(ENGINE_CANNOT_READ_TORRENT + path);
  loaded.bytes = std::move(*bytes);
  try {
    // Parses the bytes held in loaded.bytes with the library's default load limits; parse failures
    // arrive as std::system_error.
    loaded.info = std::make_shared<lt::torrent_info>(
        lt::span<char const>(loaded.bytes.data(), static_cast<std::ptrdiff_t>(loaded.bytes.size())),
        lt::load_torrent_limits{}, lt::from_span);
  } catch (const std::system_error& e) {
    // Only the error's message is kept, so callers see one exception type for both read and parse
    // failures.
    throw std::runtime_error(e.code().message());
  }
  return loaded;
}

std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) {
  try {
    const LoadedTorrentFile loaded = load_torrent_file(path);
    TorrentInspection record = inspection_of(*loaded.info);
    // Unlike the held-torrent path, the file's own bytes are available here and are handed to the
    // flag check.
    add_security_flags(record, *loaded.info, std::string_view(loaded.bytes));
    return record;
  } catch (const std::exception& e) {
    log_core(std::string("inspect_torrent_file failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<TorrentInspection> inspect_held_torrent(const lt::torrent_handle& handle, const std::string& info_hash) {
  try {
    // query_torrent_file makes the status carry a weak reference to the metadata; locking it may
    // still yield null.
    const lt::torrent_status status = handle.status(lt::torrent_handle::query_torrent_file);
    const auto info = status.torrent_file.lock();
    // If either check fails, the result is a record holding only the hash with metadata_ready
    // false, not an empty result. Callers can thus tell a torrent waiting for metadata from a
    // failure.
    if (!status.has_metadata || !info) {
      TorrentInspection reduced;
      reduced.info_hash = info_hash;
      reduced.metadata_ready = false;
      return reduced;
    }
    TorrentInspection record = inspection_of(*info);
    add_security_flags(record, *info, std::nullopt);
    record.metadata_ready = true;
    return record;
  } catch (const std::exception& e) {
    log_core(std::string("inspect_torrent_runtime_security failed: ") + e.what());
    return std::nullopt;
  }
}

bool export_torrent_file(const lt::torrent_handle& handle, const std::string& output_path) {
  try {
    const auto info = handle.torrent_file();
    // A null or invalid info means there is no metadata yet; this returns false without writing
    // anything.
    if (!info || !info->is_valid()) return false;
    return write_file_bytes(path_from_text(output_path), torrent_file_bytes(*info));
  } catch (const std::exception& e) {
    log_core(std::string("export_torrent_file failed: ") + e.what());
    return false;
  }
}

}  // namespace qm::engine
