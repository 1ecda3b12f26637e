/*
 * Pure helpers for the add dialog, with no state of their own beyond constant tables. They check
 * whether a torrent name is usable, pick a root name from the file list, read a host from a URL,
 * and build the texts for the source-trust notice and the security block. They also list the local
 * non-removable drives (from /proc/self/mountinfo, else from QStorageInfo), find which drive holds
 * a path, and turn free space into drive-item and disk-usage texts. The default SourceTrustJudge
 * members report no source and no loaded list.
 */
#include "session/add/add_rules.h"

#include "session/targets/magnet_link.h"
#include "utils/format.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QDir>
#include <QStorageInfo>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Takes at most `limit` items and puts the separator only between them, so seven paths with a
// limit of 5 give the first five joined.
std::string join(const std::vector<std::string>& items, std::size_t limit, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Trims each item and drops the ones left blank, keeping the order of the rest.
std::vector<std::string> kept(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string text = trim(item);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// Backslashes count as separators, and empty parts from doubled, leading or trailing separators
// are dropped, so "\a//b/" gives {"a", "b"}.
std::vector<std::string> split_path(const std::string& raw) {
  std::string path = raw;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Only the first digit is checked, and base-8 stoi reads up to three characters, so "a\040b"
    // becomes "a b" and the index skips the three digits.
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) != 0) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Exact, case-sensitive match against the type field.
bool is_local_block_filesystem(const std::string& type) {
  static const char* const kinds[] = {"ext2", "ext3", "ext4", "xfs",  "btrfs", "f2fs", "jfs", "reiserfs",
                                      "zfs",  "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "hfsplus", "nilfs2"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* kind) { return type == kind; });
}

// Matches the folder itself or anything beneath it. The appended "/" keeps "/devices" from
// counting as under "/dev".
bool is_system_folder(const std::string& mount_point) {
  static const char* const folders[] = {"/boot", "/proc", "/sys", "/dev", "/run", "/snap", "/efi", "/var/lib"};
  return std::any_of(std::begin(folders), std::end(folders), [&](const std::string& folder) {
    return mount_point == folder || mount_point.rfind(folder + "/", 0) == 0;
  });
}

// Reads the first non-blank character of the flag file; a file that cannot be read moves on to the
// next place. When neither place can be read, the device counts as not removable.
bool sysfs_removable(const std::string& device) {
  // A partition's flag lives with its disk, one folder up.
  for (const char* suffix : {"/removable", "/../removable"}) {
    std::ifstream in("/sys/dev/block/" + device + suffix);
    char flag = '0';
    if (in >> flag) return flag == '1';
  }
  return false;
}

// Empty stays empty. When making the path absolute fails, the path is used as given; either way
// ".." and "." are resolved lexically, without touching the disk.
std::string absolute_text(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(path_from_text(path), ec);
  return path_text((ec ? path_from_text(path) : absolute).lexically_normal());
}

// Whether `folder` holds `path` (or is it), component by component.
bool holds(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  const fs::path base = path_from_text(folder).lexically_normal();
  const fs::path target = path_from_text(path).lexically_normal();
  auto b = base.begin();
  auto t = target.begin();
  // Whole components are compared, so "/mnt/data" holds "/mnt/data/x" but not "/mnt/database"; the
  // path may run on past the folder.
  for (; b != base.end(); ++b) {
    if (b->empty()) continue;  // a trailing separator
    if (t == target.end() || *b != *t) return false;
    ++t;
  }
  return true;
}

}  // namespace

// Rejects a blank name and any name containing "loading metadata" in any case. It also rejects the
// caller's waiting name, the waiting-name text in both shipped languages, and anything
// looks_like_domain_placeholder flags.
bool is_usable_name(const std::string& name, const std::string& waiting_name) {
  const std::string text = trim(name);
  if (text.empty()) return false;
  if (to_lower_ascii(text).find("loading metadata") != std::string::npos) return false;
  if (!waiting_name.empty() && text == trim(waiting_name)) return false;
  for (const char* language : {"en", "ru"}) {
    if (text == trim(t_in(language, "add_magnet_waiting_name"))) return false;
  }
  return !looks_like_domain_placeholder(text);
}

// One file gives its last component. Several files give their shared first folder only when every
// path has more than one part and starts with it: "A/x" and "A/y" give "A", while "A/x" and "y"
// give "x", the first file's last part.
std::string name_from_files(const std::vector<TorrentFileEntry>& files) {
  std::vector<std::vector<std::string>> paths;
  for (const TorrentFileEntry& file : files) {
    std::vector<std::string> parts = split_path(file.path);
    if (!parts.empty()) paths.push_back(std::move(parts));
  }
  if (paths.empty()) return {};
  if (paths.size() == 1) return paths.front().back();
  const std::string& first = paths.front().front();
  const bool shared = std::all_of(paths.begin(), paths.end(),
                                  [&](const std::vector<std::string>& parts) { return parts.size() > 1 && parts.front() == first; });
  return shared ? first : paths.front().back();
}

std::string display_host(const std::string& url) {
  const std::string text = trim(url);
  if (text.empty()) return {};
  const QString host = QUrl(qs(text)).host();
  if (!host.isEmpty()) return to_lower_ascii(u8(host));
  std::string rest = text;
  if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  rest = rest.substr(0, rest.find(':'));
  const auto first = rest.find_first_not_of('.');
  if (first == std::string::npos) return {};
  const auto last = rest.find_last_not_of('.');
  return to_lower_ascii(rest.substr(first, last - first + 1));
}

// A blank status is derived: verified with a source gives "verified", a source alone gives
// "unverified", and no source gives "missing". The status is lowercased before any comparison.
SourceNoticeText source_notice_text(const SourceTrust& trust, const std::string& language) {
  SourceNoticeText out;
  std::string status = to_lower_ascii(trim(trust.status));
  if (status.empty()) status = trust.verified && trust.has_source ? "verified" : trust.has_source ? "unverified" : "missing";
  out.status = status;
  if (status == "verified") {
    out.look = "verified";
    out.title = t_in(language, "add_source_trust_verified_title");
    out.text = t_in(language, "add_source_trust_verified_text");
  } else if (status == "caution") {
    out.look = "caution";
    out.title = t_in(language, "add_source_trust_caution_title");
    out.text = t_in(language, "add_source_trust_caution_text");
  } else if (status.rfind("dangerous", 0) == 0) {
    int level = 1;
    std::smatch match;
    if (std::regex_search(status, match, std::regex("[0-9]+"))) {
      try {
        level = std::clamp(std::stoi(match.str()), 1, 4);
      } catch (const std::exception&) {
        level = 4;  // a number too long to read is no lower than the top level
      }
    }
    out.look = "dangerous";
    out.title = t_in(language, "add_source_trust_dangerous_title", {{"level", std::to_string(level)}});
    out.text = t_in(language, "add_source_trust_dangerous_text");
  } else if (trust.has_source && status != "missing") {
    out.look = "unverified";
    out.title = t_in(language, "add_source_trust_unverified_title");
    out.text = t_in(language, "add_source_trust_unverified_text");
  } else {
    out.look = "unverified";
    out.title = t_in(language, "add_source_trust_missing_title");
    out.text = t_in(language, "add_source_trust_missing_text");
  }
  // The reason line and the list-unavailable line are appended in this order, each on its own
  // line.
  if (!trim(trust.reason).empty()) {
    out.text += "\n" + t_in(language, "add_source_trust_reason", {{"reason", trim(trust.reason)}});
  }
  if (!trust.list_loaded) out.text += "\n" + t_in(language, "add_source_trust_list_unavailable");
  const std::string host = display_host(trust.source_url);
  out.url_line = host.empty() ? t_in(language, "add_source_trust_url_missing")
                              : t_in(language, "add_source_trust_url_label", {{"url", host}});
  out.details = t_in(language, "add_source_trust_details_template", {{"url", MAKER_SITE_URL}});
  return out;
}

// The default judge has no list, so list_loaded is false. Only the trimmed URL and whether it is
// non-empty are filled in; verified and status are not set here.
SourceTrust SourceTrustJudge::evaluate(const std::string& source_url) const {
  SourceTrust trust;
  trust.source_url = trim(source_url);
  trust.has_source = !trust.source_url.empty();
  trust.list_loaded = false;
  return trust;
}

// The default judge resolves no source for any file.
std::string SourceTrustJudge::resolve_source(const std::string& /*path*/, const TorrentInspection& /*metadata*/) {
  return {};
}

std::string SourceTrustJudge::infer_from_metadata(const TorrentInspection& /*metadata*/) { return {}; }

const SourceInference& SourceTrustJudge::source_inference() const { return default_source_inference(); }

// The three text keys are fixed. The details list the reason, up to five unsafe paths and up to
// five special links, one line each, after trimming and dropping blanks; with nothing at all the
// details are "-".
SecurityBlockText security_block_text(const std::string& reason, const std::vector<std::string>& unsafe_paths,
                                      const std::vector<std::string>& special_links, const std::string& language) {
  const std::vector<std::string> paths = kept(unsafe_paths);
  const std::vector<std::string> links = kept(special_links);
  SecurityBlockText out;
  out.title = t_in(language, "add_torrent_security_block_title");
  out.message = t_in(language, "add_torrent_security_block_message");
  out.hint = t_in(language, "add_torrent_security_block_hint");
  std::vector<std::string> lines;
  const std::string why = trim(reason);
  if (!why.empty()) lines.push_back(t_in(language, "add_torrent_security_block_reason", {{"reason", why}}));
  if (!paths.empty()) lines.push_back(t_in(language, "add_torrent_security_block_paths", {{"paths", join(paths, 5, ", ")}}));
  if (!links.empty()) lines.push_back(t_in(language, "add_torrent_security_block_links", {{"paths", join(links, 5, ", ")}}));
  out.details = !lines.empty() ? join(lines, lines.size(), "\n") : !why.empty() ? why : "-";
  return out;
}

// In each mountinfo line, field 2 is the device, field 3 the mounted root and field 4 the mount
// point; after the lone "-" come the filesystem type and the source. Only whole filesystems (root
// "/") of a listed local type, from a /dev/ source, outside system folders and not removable are
// kept. Each mount point is kept once, in first-seen order.
std::vector<std::string> local_mount_points(const std::string& mountinfo,
                                            const std::function<bool(const std::string&)>& removable) {
  std::vector<std::string> out;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string field;
    while (fields >> field) parts.push_back(field);
    const auto dash = std::find(parts.begin(), parts.end(), "-");
    // The "-" must be followed by at least the type and the source.
    if (parts.size() < 5 || dash == parts.end() || std::distance(dash, parts.end()) < 3) continue;
    const std::string& device = parts[2];
    const std::string root = unescape_mount_field(parts[3]);
    const std::string mount_point = unescape_mount_field(parts[4]);
    const std::string& type = *(dash + 1);
    const std::string& source = *(dash + 2);
    if (root != "/" || !is_local_block_filesystem(type) || source.rfind("/dev/", 0) != 0) continue;
    if (is_system_folder(mount_point)) continue;
    if (removable && removable(device)) continue;
    if (std::find(out.begin(), out.end(), mount_point) == out.end()) out.push_back(mount_point);
  }
  return out;
}

// When mountinfo cannot be read, QStorageInfo is used instead, and there removability is not
// checked. An existing home folder is added when it is not already listed, and "/" stands in when
// nothing was found.
std::vector<std::string> list_non_removable_drives(const std::string& home) {
  std::vector<std::string> drives;
  std::ifstream in("/proc/self/mountinfo");
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    drives = local_mount_points(text.str(), sysfs_removable);
  } else {
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
      if (!volume.isValid() || !volume.isReady()) continue;
      const std::string device = u8(QString::fromUtf8(volume.device()));
      const std::string type = u8(QString::fromUtf8(volume.fileSystemType()));
      const std::string root = u8(volume.rootPath());
      if (device.rfind("/dev/", 0) != 0 || !is_local_block_filesystem(type) || is_system_folder(root)) continue;
      if (std::find(drives.begin(), drives.end(), root) == drives.end()) drives.push_back(root);
    }
  }
  std::error_code ec;
  if (!home.empty() && fs::is_directory(path_from_text(home), ec) &&
      std::find(drives.begin(), drives.end(), home) == drives.end()) {
    drives.push_back(home);
  }
  if (drives.empty()) drives.push_back("/");
  return drives;
}

std::vector<std::string> _list_non_removable_drives() { return list_non_removable_drives(u8(QDir::homePath())); }

// The drive with the longest normalised path that holds the absolute path wins, so "/home" beats
// "/" for "/home/u/x". An empty result means no listed drive holds it.
std::string drive_root_of(const std::string& path, const std::vector<std::string>& drives) {
  const std::string absolute = absolute_text(trim(path));
  std::string best;
  for (const std::string& drive : drives) {
    if (holds(drive, absolute) && path_from_text(drive).lexically_normal().string().size() >= best.size()) best = drive;
  }
  return best;
}

// A current path already on the chosen drive is kept; otherwise the path becomes the drive's
// default folder.
std::string path_for_drive(const std::string& current, const std::string& drive,
                           const std::vector<std::string>& drives) {
  if (!trim(current).empty() && drive_root_of(current, drives) == drive) return current;
  return path_text(path_from_text(drive) / ADD_DRIVE_DEFAULT_FOLDER);
}

// Climbs to the nearest existing folder, stopping at the root: "/mnt/d/new/sub" with only "/mnt/d"
// present is measured at "/mnt/d". There is no result when the volume cannot be read or reports a
// total of zero.
std::optional<DriveSpace> read_drive_space(const std::string& path) {
  if (trim(path).empty()) return std::nullopt;
  fs::path folder = path_from_text(absolute_text(path));
  std::error_code ec;
  // A folder still to be created counts with the filesystem it will be on.
  while (!folder.empty() && !fs::exists(folder, ec) && folder.has_parent_path() && folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  const QStorageInfo info(qs(path_text(folder)));
  if (!info.isValid() || !info.isReady() || info.bytesTotal() <= 0) return std::nullopt;
  return DriveSpace{info.bytesAvailable(), info.bytesTotal()};
}

// Without space figures the item shows only the root.
std::string drive_item_text(const std::string& root, const std::optional<DriveSpace>& space,
                            const std::string& language) {
  if (!space) return root;
  return t_in(language, "add_drive_item",
              {{"root", root},
               {"free", format_bytes(static_cast<double>(space->free))},
               {"total", format_bytes(static_cast<double>(space->total))}});
}

// The total has a floor of 1 so the division cannot be by zero. With total 500 and free 125, used
// is 375 and the percent is 375*100/500 = 75. The shortage shows only when more is needed than is
// free; an exact fit passes.
DiskUsage disk_usage(const std::string& root, const std::optional<DriveSpace>& space, std::int64_t needed,
                     const std::string& language) {
  DiskUsage usage;
  if (root.empty()) return usage;
  if (!space) {
    usage.text = root;
    return usage;
  }
  const std::int64_t total = std::max<std::int64_t>(1, space->total);
  const std::int64_t used = std::max<std::int64_t>(0, space->total - space->free);
  usage.percent = static_cast<int>(std::clamp<std::int64_t>(used * 100 / total, 0, 100));
  usage.text = t_in(language, "add_disk_usage_text",
                    {{"root", root},
                     {"percent_used", std::to_string(usage.percent)},
                     {"free", format_bytes(static_cast<double>(space->free))},
                     {"total", format_bytes(static_cast<double>(space->total))}});
  if (needed > space->free) {
    usage.short_of_space = true;
    usage.shortage_text = t_in(language, "add_not_enough_space",
                               {{"needed", format_bytes(static_cast<double>(needed))},
                                {"free", format_bytes(static_cast<double>(space->free))}});
  }
  return usage;
}

}  // namespace qm
