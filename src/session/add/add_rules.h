#pragma once
// The add dialog's rules that need no window: which content names are
// usable, the name a file list suggests, the texts of the source notice and
// of the security block, the drive list and the disk usage of a save folder.
#include "core/records.h"
#include "session/targets/magnet_link.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

inline constexpr const char* ADD_DRIVE_DEFAULT_FOLDER = "Quillmere";
inline constexpr const char* MAKER_SITE_URL = "https://quillmere.org";

// Trimmed, non-empty, not a "loading metadata" text (any case), not the
// waiting name and not a bare domain.
[[nodiscard]] bool is_usable_name(const std::string& name, const std::string& waiting_name);

// One file: its last segment; several sharing one first segment: that
// segment; otherwise the first file's last segment; none: empty.
[[nodiscard]] std::string name_from_files(const std::vector<TorrentFileEntry>& files);

// The site a source URL names, for the notice: its host in lower case, or
// the text after "://" cut at "/", "?" or "#", after the last "@" and
// before the first ":", dots trimmed.
[[nodiscard]] std::string display_host(const std::string& url);

// What the source notice shows.
struct SourceTrust {
  std::string source_url;
  bool verified = false;
  bool has_source = false;
  bool list_loaded = true;
  std::string status;
  std::string reason;
  std::string host;        // the source's normalised host, or empty
  std::string list_error;  // why the trusted-sites list is unavailable, or empty
};
struct SourceNoticeText {
  std::string status;  // verified, unverified, missing, caution, dangerous...
  std::string look;    // verified, caution, dangerous or unverified (the colour set)
  std::string title;
  std::string text;    // the notice's text with its reason and list lines
  std::string url_line;
  std::string details;  // rich text
};
[[nodiscard]] SourceNoticeText source_notice_text(const SourceTrust& trust, const std::string& language);

// Where a torrent's source site is found and its trust decided. This base
// knows no list (every site unverified, the list unavailable) and no source
// of a .torrent file; the trusted-sources part overrides both.
class SourceTrustJudge {
 public:
  virtual ~SourceTrustJudge() = default;
  [[nodiscard]] virtual SourceTrust evaluate(const std::string& source_url) const;
  // The site a .torrent file at `path` with this metadata comes from, or empty.
  [[nodiscard]] virtual std::string resolve_source(const std::string& path, const TorrentInspection& metadata);
  // The site named by the metadata of a magnet whose files have arrived, or empty.
  [[nodiscard]] virtual std::string infer_from_metadata(const TorrentInspection& metadata);
  // How a magnet link's site is read.
  [[nodiscard]] virtual const SourceInference& source_inference() const;
};

struct SecurityBlockText {
  std::string title;
  std::string message;
  std::string details;
  std::string hint;
};
// The first five unsafe paths and link entries are named.
[[nodiscard]] SecurityBlockText security_block_text(const std::string& reason,
                                                    const std::vector<std::string>& unsafe_paths,
                                                    const std::vector<std::string>& special_links,
                                                    const std::string& language);

// --- Drives --------------------------------------------------------------------------------

// Mount points of local filesystems backed by a block device that is not
// removable, read from /proc/self/mountinfo text: bind mounts of a part of
// a filesystem, network and virtual filesystems and system folders are left
// out; each mount point once, in the order of the text. `removable` answers
// for a device "major:minor".
[[nodiscard]] std::vector<std::string> local_mount_points(
    const std::string& mountinfo, const std::function<bool(const std::string&)>& removable);
// The drive list: the local mount points of this system, then `home` (not
// twice); just `home` (else "/") when nothing is found.
[[nodiscard]] std::vector<std::string> list_non_removable_drives(const std::string& home);
// The same with this process's mounts and home folder.
[[nodiscard]] std::vector<std::string> _list_non_removable_drives();

// The drive of a path: the longest drive whose folder holds its absolute
// form; empty when none does.
[[nodiscard]] std::string drive_root_of(const std::string& path, const std::vector<std::string>& drives);
// The path a chosen drive gives: the current one when it lies on that
// drive, else the drive's folder followed by "Quillmere".
[[nodiscard]] std::string path_for_drive(const std::string& current, const std::string& drive,
                                         const std::vector<std::string>& drives);

struct DriveSpace {
  std::int64_t free = 0;
  std::int64_t total = 0;
};
// Free and total bytes of the filesystem holding `path` (its nearest
// existing folder); nothing when they cannot be read.
[[nodiscard]] std::optional<DriveSpace> read_drive_space(const std::string& path);

// "{root} (free {free} of {total})", or the root alone without the sizes.
[[nodiscard]] std::string drive_item_text(const std::string& root, const std::optional<DriveSpace>& space,
                                          const std::string& language);

struct DiskUsage {
  int percent = 0;   // 0..100
  std::string text;  // empty without a root
  // The selected files need more than is free.
  bool short_of_space = false;
  std::string shortage_text;
};
[[nodiscard]] DiskUsage disk_usage(const std::string& root, const std::optional<DriveSpace>& space,
                                   std::int64_t needed, const std::string& language);

}  // namespace qm
