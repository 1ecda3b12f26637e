#pragma once
// Plain records that travel between the engine, the bridge and the window.
// They carry no engine-library types; every field has its neutral default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// One torrent of the status snapshot. Field order is the documented order.
struct TorrentStatus {
  std::string info_hash;             // 40 lower-case hex characters
  std::string name;                  // "(loading metadata)" while the name is unknown
  std::int64_t total_size = 0;       // bytes of wanted data, never negative
  double progress = 0.0;             // fraction 0-1 of the wanted data
  std::int64_t download_rate = 0;    // bytes/s, max(total, payload)
  std::int64_t upload_rate = 0;      // bytes/s, max(total, payload)
  std::int64_t payload_download_rate = 0;  // bytes/s
  int num_peers = 0;
  int num_seeds = 0;
  std::int64_t eta_seconds = -1;     // -1 when unknown
  std::string state;                 // library state name, e.g. "downloading"
  double ratio = 0.0;                // all-time upload / max(1, all-time download)
  bool paused = false;
  std::int64_t total_uploaded = 0;
  std::int64_t total_wanted_done = 0;
  std::int64_t total_download = 0;
  std::int64_t total_payload_download = 0;
  bool checking = false;             // checking or allocating
  double checking_progress = -1.0;   // fraction 0-1, -1 when not checking or unknown
  bool is_seed = false;              // all wanted data present
};

// A file of a torrent's metadata (add dialog, existing-data search, import).
struct TorrentFileEntry {
  int index = 0;
  std::string path;  // relative, as the library gives it ("/" or "\")
  std::int64_t size = 0;
};

// A file of a held torrent, with its download priority.
struct FileRecord {
  int index = 0;
  std::string path;
  std::int64_t size = 0;
  int priority = 1;  // 0-7, 0 = do not download
};

// Per-torrent switches. Empty fields mean "unknown" (a failed request); the
// window then falls back to the configuration.
struct TorrentOptions {
  std::optional<bool> dht_enabled;
  std::optional<bool> pex_enabled;
  std::optional<bool> lsd_enabled;
};

// Metadata entries that could write outside the save folder.
struct SecurityFlags {
  std::vector<std::string> unsafe_paths;   // empty or unsafe relative paths
  std::vector<std::string> special_links;  // link entries; "-" for an entry without a usable path
};

// What the add dialog learns about a torrent before (or after) adding it.
struct TorrentInspection {
  std::string info_hash;  // empty when unknown
  std::string name;
  std::int64_t total_size = 0;
  std::int64_t num_files = 0;
  std::string comment;
  std::string creator;
  std::vector<std::string> trackers;
  std::vector<std::string> web_seeds;
  std::vector<std::string> nodes;
  std::vector<TorrentFileEntry> files;
  std::vector<std::string> unsafe_paths;
  std::vector<std::string> special_links;
  // Present only in the runtime form: false while a magnet has no metadata.
  std::optional<bool> metadata_ready;
};

// One tracker of a torrent as the window shows it.
struct TrackerRecord {
  std::string name;  // display URL
  std::string url;   // same as name
  std::string raw_url;
  std::string status;  // "ok", "updating", "fail" or "pending"
  bool updating = false;
  std::string message;
  std::string last_error;
  std::string error_text;
  std::string updated;  // always empty
  std::optional<std::int64_t> seeds;       // empty when unknown
  std::optional<std::int64_t> peers;       // empty when unknown
  std::optional<std::int64_t> downloaded;  // empty when unknown
};

// One connected peer.
struct PeerRecord {
  std::string ip;  // "{address}:{port}"
  std::string client;
  std::int64_t down = 0;  // bytes/s received
  std::int64_t up = 0;    // bytes/s sent
  std::string flags;      // library flag bits as a decimal number
  int source = 0;         // library source bits
  bool seed = false;
  double progress = 0.0;  // percent 0-100
  int req_out = 0;
  int req_in = 0;
};

// Availability of one piece among the connected peers.
struct PieceRecord {
  int index = 0;
  int availability = 0;
};

// Arguments of add_torrent_file after the path; defaults are the engine's.
struct AddTorrentFileOptions {
  std::optional<std::string> save_path;  // empty: the configured save_path
  bool seed_if_exists = false;
  bool force_recheck = true;
  std::optional<bool> security_check_enabled;  // empty: the configured switch
};

// Arguments of add_magnet after the link.
struct AddMagnetOptions {
  std::optional<std::string> save_path;
  std::optional<std::string> info_hash_hint;
};

// Arguments of create_torrent.
struct CreateTorrentOptions {
  std::string source_path;
  std::string output_path;
  std::vector<std::string> trackers;
  std::vector<std::string> web_seeds;
  std::string comment;
  bool private_torrent = false;  // "private" on the wire
  std::int64_t piece_size = 0;   // bytes, 0 = chosen by the library
  bool save_file_order = false;
  bool create_with_encryption = false;
};

}  // namespace qm
