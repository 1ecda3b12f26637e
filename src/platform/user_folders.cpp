/*
 * Reads this process's HOME and the desktop's user-dirs.dirs file and turns the file's
 * XDG_<KEY>_DIR lines into (key, absolute folder) pairs; current_user_folders finds the file under
 * XDG_CONFIG_HOME or ~/.config, and parse_user_dirs trims, unquotes, expands a leading $HOME and
 * drops trailing slashes.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qm {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_user_dirs(std::string_view text, const std::string& home) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // Using <= lets a last line without a newline be read; when the text ends in a newline, the
  // final pass sees an empty line and skips it.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = trimmed(std::string_view(line).substr(0, eq));
    std::string value = trimmed(std::string_view(line).substr(eq + 1));
    // The name must be longer than the eight characters of XDG_ plus _DIR, so a line that names no
    // key is skipped.
    if (!name.starts_with("XDG_") || !name.ends_with("_DIR") || name.size() <= 8) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      // $HOME must be the whole value or be followed by '/': $HOMEX is skipped, and so is every
      // $HOME value when home is unknown.
      if (home.empty() || (value.size() > 5 && value[5] != '/')) continue;
      value = home + value.substr(5);
    }
    if (value.empty() || value[0] != '/') continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // Example: XDG_DOWNLOAD_DIR="$HOME/Downloads/" with home /home/u gives (DOWNLOAD,
    // /home/u/Downloads).
    out.emplace_back(name.substr(4, name.size() - 8), value);
  }
  return out;
}

UserFolders current_user_folders() {
  UserFolders folders;
  folders.home = environment("HOME");
  std::string config_home = environment("XDG_CONFIG_HOME");
  if (config_home.empty() && !folders.home.empty()) config_home = folders.home + "/.config";
  if (config_home.empty()) return folders;
  std::ifstream in(config_home + "/user-dirs.dirs", std::ios::binary);
  if (!in) return folders;
  std::ostringstream text;
  text << in.rdbuf();
  folders.user_dirs = parse_user_dirs(text.str(), folders.home);
  return folders;
}

}  // namespace qm
