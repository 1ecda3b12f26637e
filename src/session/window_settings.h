#pragma once
// The window's own settings in the configuration document: the active
// profile, the pinned torrents, whether the user has used torrents yet, and
// the torrent table's layout. Each change is saved at once; stored forms of
// earlier builds are read once and written back in the current form.
#include "session/list/table_layout.h"
#include "utils/json.h"

#include <string>

namespace qm {

class TorrentHolds;

class WindowSettings final {
 public:
  // `config` is the window's configuration document; it must outlive this.
  explicit WindowSettings(Json& config) : config_(config) {}

  // `ui.portable_profiles.active`; an older `profiles.active` is moved there once.
  [[nodiscard]] std::string active_profile();
  // `ui.pinned_torrents`: normalised (trimmed, lower case) into the holds;
  // the stored list is rewritten sorted when it was not.
  void load_pins(TorrentHolds& holds);
  void save_pins(const TorrentHolds& holds);
  // `ui.has_used_torrents`; when absent, derived once from `any_torrent_known` and stored.
  bool load_has_used_torrents(bool any_torrent_known);
  // Sets the flag (stored once).
  void mark_torrents_used();
  [[nodiscard]] bool has_used_torrents() const { return has_used_torrents_; }
  void store_table_layout(const TableLayout& layout);
  // Sets `ui.{key}` without saving.
  void set_ui_value(const char* key, Json value);
  // Saves the whole document; a failure is logged with `what`.
  void save(const char* what);

 private:
  Json& config_;
  bool has_used_torrents_ = false;
};

}  // namespace qm
