/*
 * Builds the ordered list of folders to search for the application icon and assembles the icon
 * from them. icon_asset_folders gathers candidate asset folders from the working directory and the
 * executable's location and drops repeats. find_app_icon walks those folders in order and adds
 * every sized PNG it finds to one icon; it falls back to an .ico file only when no PNG exists
 * anywhere.
 */
#include "app/icon_search.h"

#include <string>
#include <system_error>

#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {

namespace {

// A file-system error counts as "not a file" instead of throwing, so an unreadable folder is
// simply skipped.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::vector<fs::path> icon_asset_folders() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) candidates.push_back(cwd / "assets");
  const fs::path exe = executable_path();
  if (!exe.empty()) {
    const fs::path exe_dir = fs::weakly_canonical(exe, ec).parent_path();
    // When canonicalising fails, the executable's own uncanonicalised parent folder is used
    // instead.
    const fs::path base = ec ? exe.parent_path() : exe_dir;
    if (base.has_parent_path()) candidates.push_back(base.parent_path() / "assets");
    candidates.push_back(base / "assets");
    candidates.push_back(base / "_internal" / "assets");
  }

  std::vector<fs::path> folders;
  std::vector<std::string> seen;
  for (const fs::path& candidate : candidates) {
    // "/Opt/App/assets" and "/opt/app/assets" give the same key, so only the first one is kept.
    const std::string key = to_lower_ascii(trim(path_text(candidate.lexically_normal())));
    bool duplicate = false;
    for (const std::string& s : seen) duplicate = duplicate || s == key;
    if (duplicate) continue;
    seen.push_back(key);
    folders.push_back(candidate);
  }
  return folders;
}

QIcon find_app_icon(const std::vector<fs::path>& folders) {
  QIcon icon;
  bool found = false;
  for (const fs::path& folder : folders) {
    for (const char* stem : {"quillmere", "icon"}) {
      for (int size : APP_ICON_SIZES) {
        // For example, "quillmere_48.png" is added as the 48×48 image of the same icon.
        const fs::path file = folder / (std::string(stem) + "_" + std::to_string(size) + ".png");
        if (!is_file(file)) continue;
        icon.addFile(qs(path_text(file)), QSize(size, size));
        found = true;
      }
    }
  }
  if (found) return icon;
  // This is reached only when no folder held a sized PNG. Within each folder, quillmere.ico is
  // tried before icon.ico.
  for (const fs::path& folder : folders) {
    for (const char* name : {"quillmere.ico", "icon.ico"}) {
      const fs::path file = folder / name;
      if (is_file(file)) return QIcon(qs(path_text(file)));
    }
  }
  return {};
}

}  // namespace qm
