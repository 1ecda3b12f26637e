#pragma once
// Conversions between engine-library objects and the program's records.
#include "core/engine/library_fwd.h"
#include "core/engine/status_derivation.h"
#include "core/records.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::engine {

// 40 lower-case hex characters: the v1 hash, else the library's best hash truncated.
[[nodiscard]] std::string handle_info_hash(const libtorrent::torrent_handle& handle);
[[nodiscard]] std::string status_info_hash(const libtorrent::torrent_status& status);
[[nodiscard]] std::string torrent_info_hash(const libtorrent::torrent_info& info);
[[nodiscard]] std::string params_info_hash(const libtorrent::add_torrent_params& params);

// A storage failure as the status record carries it: the engine's own text
// for a full disk, a read-only folder, a refused permission or a missing
// file (core/engine_messages.h), else the library's message; then the file
// it concerns, when one is named, in parentheses.
[[nodiscard]] std::string storage_error_text(const boost::system::error_code& error, const std::string& file);

// The torrent's error as the window shows it (storage_error_text); empty
// when the torrent has none.
[[nodiscard]] std::string torrent_error_text(const libtorrent::torrent_status& status);

[[nodiscard]] LibraryStatusFigures status_figures(const libtorrent::torrent_status& status,
                                                  const std::string& info_hash);

// The inspection record without security flags.
[[nodiscard]] TorrentInspection inspection_of(const libtorrent::torrent_info& info);
// Flags from the raw .torrent bytes (when given), the library's raw info
// section and its file list, duplicates removed.
[[nodiscard]] SecurityFlags torrent_security_flags(const libtorrent::torrent_info& info,
                                                   std::optional<std::string_view> torrent_file_bytes);

// Throws when the library cannot give the file list.
[[nodiscard]] std::vector<FileRecord> file_records(const libtorrent::torrent_handle& handle);
// The paths the library gives, in file order.
[[nodiscard]] std::vector<std::string> file_paths(const libtorrent::torrent_info& info);

[[nodiscard]] Json debug_record(const libtorrent::torrent_status& status, const std::string& info_hash);

// A .torrent document for the metadata: the original info section, trackers,
// web seeds, comment and creator, and v2 piece layers.
[[nodiscard]] std::string torrent_file_bytes(const libtorrent::torrent_info& info);

}  // namespace qm::engine
