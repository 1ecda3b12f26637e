#pragma once
// Where a torrent comes from: the site named by the link it was downloaded
// from, its metadata, its file name or its raw bytes. Hosts that look like
// release tags or file extensions (Movie.2020.1080p.WEB.mkv) are rejected
// in strict mode, which every guess from free text uses.
#include "session/targets/magnet_link.h"
#include "utils/json.h"

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

inline constexpr std::size_t SOURCE_FILE_READ_BYTES = 2097152;
inline constexpr std::size_t REMEMBERED_SOURCES_MAX = 300;

[[nodiscard]] std::string normalize_source_host(const std::string& text);
[[nodiscard]] bool is_probable_source_host(const std::string& host, bool strict);
// An http(s) address with a probable host as it is; other text reduced to a
// probable host as "https://host"; otherwise empty.
[[nodiscard]] std::string normalize_source_candidate_url(const std::string& value, bool strict);
// Addresses found in free text, hosts never repeated, at most `max_results` (at least 1).
[[nodiscard]] std::vector<std::string> extract_source_urls_from_text(const std::string& text,
                                                                     std::size_t max_results = 8);
// The best-scored address of a metadata record (inspection or magnet record).
[[nodiscard]] std::string infer_source_url_from_torrent_meta(const Json& meta);
// The first address in the printable text of a file's first 2 MiB.
[[nodiscard]] std::string infer_source_url_from_torrent_file(const std::string& path);

// The opener's inference over magnet links, with these rules.
[[nodiscard]] const SourceInference& trusted_source_inference();

// The addresses .torrent files were downloaded from, by absolute path, and
// the resolution of a file's source. Shared between the window thread and
// the download flow, so it locks.
class TorrentSources final {
 public:
  void _remember_downloaded_torrent_source(const std::string& path, const std::string& url);
  [[nodiscard]] std::string remembered(const std::string& path) const;
  // The path itself, the remembered address, the metadata, the file name,
  // the file's bytes: the first hit, remembered for the path when found in
  // the last three.
  [[nodiscard]] std::string _resolve_torrent_source_url(const std::string& path, const Json& meta);

 private:
  [[nodiscard]] static std::string key_of(const std::string& path);
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // oldest first
  std::map<std::string, std::pair<std::string, std::list<std::string>::iterator>> by_path_;
};

}  // namespace qm
