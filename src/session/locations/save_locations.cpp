/*
 * Reads and writes the save-folder settings in the window's configuration document. Each read goes
 * through a config reader, and each write goes through store, which sets the dotted key and has
 * the window settings save it. Paths pass through the save_paths rules before they are compared or
 * stored. Every writer first compares with the stored value, so an unchanged setting causes no
 * save.
 */
#include "session/locations/save_locations.h"
#include "session/persistence/stored_files.h"

#include "session/locations/save_paths.h"
#include "session/window_settings.h"
#include "utils/config_readers.h"
#include "utils/config_reading.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <filesystem>
#include <system_error>

namespace qm {

namespace {

namespace fs = std::filesystem;

// Returns the text as given when no absolute form can be computed; otherwise the absolute path is
// lexically normalised, so "a/./b" becomes one clean path under the working folder.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path_from_text(path), ec);
  return ec ? path : lexical_path(path_text(absolute));
}

// Only an existing file is cut to its parent; a folder or a missing path passes through unchanged.
std::string folder_of_file(const std::string& path) {
  return is_stored_file(path) ? path_text(path_from_text(path).parent_path()) : path;
}

void create_folder(const std::string& path) {
  std::error_code ec;
  // Creation errors are dropped: a folder that cannot be made stays missing, and later folder
  // tests see that.
  if (!path.empty()) fs::create_directories(path_from_text(path), ec);
}

}  // namespace

void SaveLocations::store(const char* key, Json value, const char* what) {
  set_dotted(config_, key, std::move(value));
  settings_.save(what);
}

std::string SaveLocations::save_path() const { return normalize_save_path(read_save_path(config_)); }

void SaveLocations::ensure_save_path() {
  const std::string stored = read_save_path(config_);
  if (!stored.empty() && !is_stored_folder(stored)) {
    const std::string normalized = normalize_save_path(stored);
    // The normalised form counts only when it differs from the stored text, because the stored
    // text has just failed the folder test; otherwise the default folder is taken.
    const bool usable = !normalized.empty() && normalized != stored && is_stored_folder(normalized);
    store("save_path", usable ? normalized : default_save_path(), "save folder repair");
  } else if (stored.empty()) {
    store("save_path", default_save_path(), "save folder repair");
  }
  // Read again after any repair so the folder created is the one now stored, also when the stored
  // path was already valid.
  create_folder(read_save_path(config_));
}

void SaveLocations::remember_last_save_path(const std::string& path) {
  const std::string normalized = normalize_save_path(path);
  create_folder(normalized);
  if (normalized != read_save_path(config_)) store("save_path", normalized, "last save folder");
}

std::string SaveLocations::last_open_torrent_dir() const {
  const std::string stored = read_ui_last_open_torrent_dir(config_);
  if (!stored.empty()) {
    const std::string folder = absolute_text(folder_of_file(normalize_open_target_path(stored)));
    if (is_stored_folder(folder)) return folder;
  }
  return save_path();
}

void SaveLocations::set_last_open_torrent_dir(const std::string& path) {
  std::string folder = normalize_open_target_path(path);
  if (folder.empty()) return;
  // A .torrent name is cut to its folder even when that file does not exist; any other missing
  // path is kept as a folder.
  if (is_stored_file(folder) || to_lower_ascii(folder).ends_with(".torrent")) {
    folder = path_text(path_from_text(folder).parent_path());
  }
  folder = absolute_text(folder);
  if (folder != read_ui_last_open_torrent_dir(config_)) store("ui.last_open_torrent_dir", folder, "last open folder");
}

bool SaveLocations::flat_subfolder_enabled() const { return read_ui_add_flat_torrent_subfolder(config_); }

void SaveLocations::set_flat_subfolder_enabled(bool enabled) {
  if (enabled != flat_subfolder_enabled()) store("ui.add_flat_torrent_subfolder", enabled, "flat subfolder switch");
}

bool SaveLocations::move_completed_enabled() const { return read_ui_move_completed_to_enabled(config_); }

std::string SaveLocations::move_completed_target() const {
  if (!move_completed_enabled()) return {};
  const std::string target = read_ui_move_completed_to_path(config_);
  if (target.empty()) return {};
  // A file path set as the target gives its folder before normalising.
  return normalize_save_path(folder_of_file(target));
}

}  // namespace qm
