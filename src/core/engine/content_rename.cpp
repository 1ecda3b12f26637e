/*
 * Plans a rename of a torrent's content. clean_content_name turns a user's name into a usable file
 * or folder name, and plan_content_rename normalizes each file path and maps files to their new
 * paths. A lone top-level file is renamed outright; otherwise every file must sit under one shared
 * first folder, which the clean name replaces.
 */
#include "core/engine/content_rename.h"

#include "utils/text.h"

#include <algorithm>
#include <cctype>

namespace qm::engine {

namespace {

bool is_forbidden(char c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
}

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string normalized_path(std::string path) {
  // Backslashes become slashes and slashes at the ends go, so "\dir\a.txt/" becomes "dir/a.txt"; a
  // path of only slashes becomes empty.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return {};
  const std::size_t last = path.find_last_not_of('/');
  return path.substr(first, last - first + 1);
}

}  // namespace

std::string clean_content_name(std::string_view name) {
  const std::string trimmed = trim(name);
  std::string replaced;
  for (std::size_t i = 0; i < trimmed.size();) {
    if (is_forbidden(trimmed[i])) {
      while (i < trimmed.size() && is_forbidden(trimmed[i])) ++i;
      replaced.push_back(' ');
    } else {
      replaced.push_back(trimmed[i++]);
    }
  }
  std::string collapsed;
  // Collapsing runs after the replacement merges a replaced run with neighbouring spaces, so "a:
  // b" becomes "a  b" and then "a b".
  for (std::size_t i = 0; i < replaced.size();) {
    if (is_blank(replaced[i])) {
      while (i < replaced.size() && is_blank(replaced[i])) ++i;
      collapsed.push_back(' ');
    } else {
      collapsed.push_back(replaced[i++]);
    }
  }
  // Dots and blanks at the ends are stripped last, so "x?." becomes "x ." and then "x"; a name of
  // only dots or blanks gives empty text.
  const std::size_t first = collapsed.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  const std::size_t last = collapsed.find_last_not_of(" .");
  return collapsed.substr(first, last - first + 1);
}

std::optional<std::vector<std::pair<int, std::string>>> plan_content_rename(
    const std::vector<std::string>& file_paths, std::string_view new_name) {
  if (file_paths.empty()) return std::nullopt;
  const std::string clean = clean_content_name(new_name);
  if (clean.empty()) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(file_paths.size());
  for (const std::string& path : file_paths) paths.push_back(normalized_path(path));

  if (paths.size() == 1 && paths.front().find('/') == std::string::npos) {
    return std::vector<std::pair<int, std::string>>{{0, clean}};
  }
  std::string root;
  for (const std::string& path : paths) {
    const std::size_t slash = path.find('/');
    // A path with no folder fails the whole plan, as does a first folder that differs from the
    // first path's.
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    const std::string first = path.substr(0, slash);
    if (root.empty()) root = first;
    if (first != root) return std::nullopt;
  }
  std::vector<std::pair<int, std::string>> renames;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (path.starts_with(root + "/")) {
      // The root is swapped for the clean name and the rest is kept. With root "Old" and name
      // "New", file 1 at "Old/sub/b.txt" becomes (1, "New/sub/b.txt").
      renames.emplace_back(static_cast<int>(i), clean + path.substr(root.size()));
    } else if (path == root) {
      renames.emplace_back(static_cast<int>(i), clean);
    }
  }
  return renames;
}

}  // namespace qm::engine
