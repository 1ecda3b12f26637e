#include "platform/mount_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <vector>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Mount tables escape space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string clean(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream in(line);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

std::set<std::string> mounted_points(std::string_view mountinfo) {
  std::set<std::string> points;
  std::istringstream in{std::string(mountinfo)};
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = fields_of(line);
    if (fields.size() > 4) points.insert(clean(unescape_octal(fields[4])));
  }
  return points;
}

std::set<std::string> configured_points(std::string_view fstab) {
  std::set<std::string> points;
  std::istringstream in{std::string(fstab)};
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> fields = fields_of(line);
    if (fields.size() < 2 || fields[0].empty() || fields[0][0] == '#') continue;
    const std::string point = clean(unescape_octal(fields[1]));
    if (point.empty() || point[0] != '/' || point == "/") continue;
    points.insert(point);
  }
  return points;
}

// Whether `path` is `root` or lies below it, component by component.
bool is_within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string current_user_name() {
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

// The folders a removable-media path may be mounted at, outermost first:
// /media/LABEL or the desktop's /media/USER/LABEL, /mnt/LABEL,
// /run/media/USER/LABEL. Empty for any other path.
std::vector<std::string> removable_volumes(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : fs::path(path)) {
    const std::string text = part.generic_string();
    if (!text.empty() && text != "/") parts.push_back(text);
  }
  const auto join = [&parts](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
    return out;
  };
  if (parts.size() >= 2 && parts[0] == "media") {
    if (parts.size() >= 3 && parts[1] == current_user_name()) return {join(2), join(3)};
    return {join(2)};
  }
  if (parts.size() >= 2 && parts[0] == "mnt") return {join(2)};
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") return {join(4)};
  return {};
}

// A mount point of an unplugged drive is gone or left empty; a folder with
// content that is not a mount point is an ordinary folder.
bool empty_or_missing_folder(const std::string& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return true;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec);
}

}  // namespace

bool folder_on_missing_mount(const std::string& folder, std::string_view mountinfo, std::string_view fstab) {
  if (folder.empty() || folder[0] != '/') return false;
  std::error_code ec;
  if (fs::exists(fs::path(folder), ec)) return false;
  const std::string path = clean(folder);
  const std::set<std::string> mounted = mounted_points(mountinfo);
  for (const std::string& point : configured_points(fstab)) {
    if (is_within(path, point) && mounted.count(point) == 0) return true;
  }
  const std::vector<std::string> volumes = removable_volumes(path);
  if (volumes.empty()) return false;
  for (const std::string& volume : volumes) {
    if (mounted.count(volume) != 0) return false;
  }
  // /media/USER itself only holds the desktop's mount points: judge the volume below it.
  return empty_or_missing_folder(volumes.back());
}

bool folder_on_missing_mount(const std::string& folder) {
  // An existing folder (the usual case, once per torrent at start-up) needs no mount tables.
  std::error_code ec;
  if (folder.empty() || folder[0] != '/' || fs::exists(fs::path(folder), ec)) return false;
  const auto read = [](const char* file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  return folder_on_missing_mount(folder, read("/proc/self/mountinfo"), read("/etc/fstab"));
}

}  // namespace qm
