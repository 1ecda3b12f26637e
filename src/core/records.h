#pragma once
// Plain records that travel between the engine, the bridge and the window.
// They carry no engine-library types; every field has its neutral default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// Whether a field of a record always travels or only when it holds something.
enum class FieldPresence { always, when_set };

// The fields of TorrentStatus in their documented order: type, name, initial
// value and presence. The record's JSON, the snapshot's wire writer and its
// fast reader all walk this one list (core/status_fields.h), so a new field is
// one line here. A text that is "when_set" stays off the wire while empty.
#define QM_TORRENT_STATUS_FIELDS(FIELD)                                                                  \
  FIELD(std::string, info_hash, {}, always)             /* 40 lower-case hex characters */               \
  FIELD(std::string, name, {}, always)                  /* "(loading metadata)" while unknown */         \
  FIELD(std::int64_t, total_size, 0, always)            /* bytes of wanted data, never negative */       \
  FIELD(double, progress, 0.0, always)                  /* fraction 0-1 of the wanted data */            \
  FIELD(std::int64_t, download_rate, 0, always)         /* bytes/s, max(total, payload) */               \
  FIELD(std::int64_t, upload_rate, 0, always)           /* bytes/s, max(total, payload) */               \
  FIELD(std::int64_t, payload_download_rate, 0, always) /* bytes/s */                                    \
  FIELD(int, num_peers, 0, always)                                                                       \
  FIELD(int, num_seeds, 0, always)                                                                       \
  FIELD(std::int64_t, eta_seconds, -1, always)          /* -1 when unknown */                            \
  FIELD(std::string, state, {}, always)                 /* library state name, e.g. "downloading" */     \
  FIELD(double, ratio, 0.0, always)                     /* all-time upload / max(1, all-time download) */ \
  FIELD(bool, paused, false, always)                                                                     \
  FIELD(std::int64_t, total_uploaded, 0, always)                                                         \
  FIELD(std::int64_t, total_wanted_done, 0, always)                                                      \
  FIELD(std::int64_t, total_download, 0, always)                                                         \
  FIELD(std::int64_t, total_payload_download, 0, always)                                                 \
  FIELD(bool, checking, false, always)                  /* checking or allocating */                     \
  FIELD(double, checking_progress, -1.0, always)        /* fraction 0-1, -1 when not checking/unknown */ \
  FIELD(bool, is_seed, false, always)                   /* all wanted data present */                    \
  FIELD(std::string, error, {}, when_set)               /* storage or file error; empty when none */

// One torrent of the status snapshot.
struct TorrentStatus {
#define QM_STATUS_MEMBER(type, name, initial, presence) type name = initial;
  QM_TORRENT_STATUS_FIELDS(QM_STATUS_MEMBER)
#undef QM_STATUS_MEMBER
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

// Availability of one piece among the connected peers, and whether this
// side holds it already (the piece map fills as the download goes on).
struct PieceRecord {
  int index = 0;
  int availability = 0;
  bool have = false;
};

// Arguments of add_torrent_file after the path; defaults are the engine's.
struct AddTorrentFileOptions {
  std::optional<std::string> save_path;  // empty: the configured save_path
  bool seed_if_exists = false;
  bool force_recheck = true;
  std::optional<bool> security_check_enabled;  // empty: the configured switch
  // One priority (0-7) per file index, in place before the torrent starts,
  // so a file the user left out is never written; empty: every file wanted.
  std::vector<int> file_priorities;
  // The pieces another client had of this torrent in save_path, one '1' or
  // '0' per piece: the torrent starts from them (the engine checks only that
  // the files are there with their sizes) instead of a full recheck. Ignored
  // unless it has exactly one character per piece.
  std::string have_pieces;
};

// Arguments of add_magnet after the link.
struct AddMagnetOptions {
  std::optional<std::string> save_path;
  std::optional<std::string> info_hash_hint;
};

// How a restored torrent is left once it is back in the engine.
enum class RestoreHold { run, pause, stop };

// One stored torrent as the restore brings it back: everything the engine
// needs to add it straight into its final state, so that a held torrent is
// added paused and never starts first. The engine reads the torrent's resume
// data from its own store.
struct RestoreRequest {
  std::string info_hash;  // the stored hash (a magnet's hint)
  bool magnet = false;
  std::string source;  // the .torrent path, or the magnet link
  std::string save_path;
  bool seed_if_exists = false;  // check the data already in save_path first
  std::optional<bool> security_check_enabled;
  RestoreHold hold = RestoreHold::run;
  std::optional<bool> dht_enabled;  // empty: left as the engine sets it
  bool has_limits = false;          // KiB/s, 0 = unlimited
  int dl_kb = 0;
  int ul_kb = 0;
  std::vector<std::string> trackers;  // empty: the torrent's own
};

enum class RestoreResult {
  added,
  duplicate,  // the engine already holds the torrent: left as it is
  refused,    // not added; `reason` says why
};

// The engine's answer for one RestoreRequest, in the order of the requests.
struct RestoreAnswer {
  RestoreResult result = RestoreResult::refused;
  std::string info_hash;  // the hash the engine knows the torrent by
  std::string reason;
  std::int64_t total_size = 0;  // bytes of the metadata's files; 0: not known yet
  bool trackers_applied = false;
  // The resume data says pieces were had, yet none of the files is in the
  // save folder: the data moved or the folder was renamed.
  bool data_missing = false;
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

// Where a torrent creation that the engine runs in the background stands.
enum class CreationState {
  unknown,    // no such job (never started, or the engine was replaced)
  running,
  done,       // `output_path` is written
  failed,     // `error` says why; nothing was written
  cancelled,  // nothing was written
};

struct TorrentCreationProgress {
  std::int64_t job = 0;
  CreationState state = CreationState::unknown;
  int files_total = 0;
  int files_hashed = 0;
  std::int64_t bytes_total = 0;
  std::int64_t bytes_hashed = 0;
  std::string output_path;
  std::string error;
};

}  // namespace qm
