#pragma once
// The save folders the configuration keeps: the default one (`save_path`,
// also the last folder chosen for an add), the folder the open dialog starts
// in, the extra-folder switch for flat torrents and the folder completed
// downloads move to. Changes are saved at once, and only when they change
// something.
#include "utils/json.h"

#include <string>

namespace qm {

class WindowSettings;

class SaveLocations final {
 public:
  // `config` is the window's document and `settings` saves it; both must
  // outlive this object.
  SaveLocations(Json& config, WindowSettings& settings) : config_(config), settings_(settings) {}

  // The configured `save_path`, normalised (the default folder when empty).
  [[nodiscard]] std::string save_path() const;
  // Start-up repair: a `save_path` that is not an existing folder becomes
  // its normalised form when that is a different existing folder, else the
  // default folder; an empty one the default folder. The folder is created.
  void ensure_save_path();
  // The folder chosen for an add: normalised, created, and made the
  // configuration's `save_path` when it differs.
  void remember_last_save_path(const std::string& path);

  // `ui.last_open_torrent_dir` when it is an existing folder (a file gives
  // its folder), else the normalised `save_path`.
  [[nodiscard]] std::string last_open_torrent_dir() const;
  // Stores the folder of the given path (a file or a .torrent path gives its folder).
  void set_last_open_torrent_dir(const std::string& path);

  [[nodiscard]] bool flat_subfolder_enabled() const;
  void set_flat_subfolder_enabled(bool enabled);

  [[nodiscard]] bool move_completed_enabled() const;
  // `ui.move_completed_to_path` (a file gives its folder) normalised; empty
  // when the switch is off or no folder is set.
  [[nodiscard]] std::string move_completed_target() const;

 private:
  void store(const char* key, Json value, const char* what);

  Json& config_;
  WindowSettings& settings_;
};

}  // namespace qm
