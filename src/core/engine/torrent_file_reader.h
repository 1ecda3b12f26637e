#pragma once
// Reading .torrent files, the inspection record of a file or of a held
// torrent, and writing a held torrent's metadata back out as a file.
#include "core/engine/library_fwd.h"
#include "core/records.h"

#include <memory>
#include <optional>
#include <string>

namespace qm::engine {

struct LoadedTorrentFile {
  std::string bytes;
  std::shared_ptr<libtorrent::torrent_info> info;
};

// Throws std::runtime_error with a clear message when the file cannot be read
// or is not a torrent the library accepts.
[[nodiscard]] LoadedTorrentFile load_torrent_file(const std::string& path);

// Nothing when the file cannot be read as a torrent; the security flags are
// always collected here.
[[nodiscard]] std::optional<TorrentInspection> inspect_torrent_file(const std::string& path);
// The reduced record while the torrent has no metadata; nothing on a failure.
[[nodiscard]] std::optional<TorrentInspection> inspect_held_torrent(const libtorrent::torrent_handle& handle,
                                                                    const std::string& info_hash);
// False without metadata or when the file cannot be written.
[[nodiscard]] bool export_torrent_file(const libtorrent::torrent_handle& handle, const std::string& output_path);

}  // namespace qm::engine
