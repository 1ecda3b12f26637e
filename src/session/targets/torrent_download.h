#pragma once
// Fetching a .torrent file from an http(s) link: a direct connection with
// redirects kept to http(s), at most MAX_TORRENT_DOWNLOAD_BYTES read, a
// landing page scanned for links to the file, and only bencoded torrent
// metadata written. The file goes into the temporary folder under a name of
// one plain path segment, whatever the link or the server calls it.
//
// The download is synchronous: it runs a local event loop until the
// response is in (each request has the time-out).
#include "utils/json.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QNetworkAccessManager;

namespace qm {

inline constexpr std::int64_t MAX_TORRENT_DOWNLOAD_BYTES = 8'388'608;
inline constexpr qint64 TORRENT_DOWNLOAD_CHUNK_BYTES = 65'536;
inline constexpr std::chrono::milliseconds TORRENT_DOWNLOAD_TIMEOUT{20'000};
inline constexpr int TORRENT_PAGE_LINKS_MAX = 8;
inline constexpr std::size_t TORRENT_PAYLOAD_PROBE_BYTES = 65'536;
inline constexpr int TORRENT_DOWNLOAD_REDIRECTS_MAX = 10;
// What parsing one landing page may take; the download waits in the window
// thread, and deeply nested markup makes an HTML parse slow.
inline constexpr std::chrono::milliseconds TORRENT_PAGE_PARSE_BUDGET{3'000};
inline constexpr std::size_t TORRENT_PAGE_PARSE_MAX_BYTES = 256u * 1024u * 1024u;
// Longer file names are cut (the ".torrent" ending kept).
inline constexpr std::size_t DOWNLOAD_FILE_NAME_MAX_BYTES = 180;

// The failure of a download; its text is for the user (localised, or the
// HTTP client's own text).
class TorrentDownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// After leading white space the payload begins with "d" and its first
// TORRENT_PAYLOAD_PROBE_BYTES contain "info".
[[nodiscard]] bool looks_like_torrent_payload(const QByteArray& payload);
// The payload is one bencoded dictionary holding an "info" dictionary.
[[nodiscard]] bool is_torrent_metadata(const QByteArray& payload);
// The href values of the page's anchors that end in ".torrent", optionally
// followed by a query, in page order. The page is parsed as HTML: a link in
// a comment, a script or a style is no link. A page whose parse needs more
// than TORRENT_PAGE_PARSE_BUDGET or TORRENT_PAGE_PARSE_MAX_BYTES of memory
// (a pathologically nested one) gives no links.
[[nodiscard]] std::vector<std::string> torrent_links_in_html(const QByteArray& page);
// A name of one path segment: the last segment of `name` (after "/" or
// "\"), control characters removed, "download.torrent" when nothing usable
// is left, ".torrent" appended when missing, at most
// DOWNLOAD_FILE_NAME_MAX_BYTES bytes.
[[nodiscard]] std::string safe_download_file_name(std::string_view name);

struct TorrentDownloadOptions {
  // Where files are written; empty: "data/temp" under the working directory.
  std::string temp_folder;
  std::chrono::milliseconds timeout = TORRENT_DOWNLOAD_TIMEOUT;
};

class TorrentDownloader final {
 public:
  // `config` gives the language of the messages and `app_version`; it must
  // outlive this object.
  explicit TorrentDownloader(const Json& config, TorrentDownloadOptions options = {});
  ~TorrentDownloader();
  TorrentDownloader(const TorrentDownloader&) = delete;
  TorrentDownloader& operator=(const TorrentDownloader&) = delete;

  // The path of the written .torrent file; an existing local file comes
  // back unchanged. Throws TorrentDownloadError.
  std::string _download_torrent_url(const std::string& url);

  // The address each downloaded file came from (final URL after redirects),
  // by the file's path, for the source-trust lookup.
  [[nodiscard]] const std::map<std::string, std::string>& sources() const { return sources_; }
  [[nodiscard]] std::string temp_folder() const;

 private:
  struct Response {
    QByteArray body;
    std::string content_type;
    std::string disposition;
    QUrl final_url;
  };
  Response fetch(const QUrl& url);
  [[nodiscard]] std::string text(std::string_view key) const;

  const Json& config_;
  TorrentDownloadOptions options_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::map<std::string, std::string> sources_;
};

}  // namespace qm
