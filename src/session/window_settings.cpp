/*
 * Reads and writes the window's settings in the shared configuration, mostly under "ui", saving
 * the whole configuration after each change. Loaders normalize what they read and write back only
 * when the stored form differs. A failed save is logged and swallowed, keeping the in-memory
 * change.
 */
#include "session/window_settings.h"

#include "session/torrent_holds.h"
#include "utils/app_log.h"
#include "utils/config.h"
#include "utils/config_reading.h"
#include "utils/session_store.h"
#include "utils/text.h"

#include <algorithm>
#include <vector>

namespace qm {

namespace {

// Sorted so the stored list is stable whatever the set's order, and comparable with what is
// stored.
Json sorted_pins(const TorrentHolds& holds) {
  std::vector<std::string> sorted(holds.pinned().begin(), holds.pinned().end());
  std::sort(sorted.begin(), sorted.end());
  Json list = Json::array();
  for (const std::string& hash : sorted) list.push_back(hash);
  return list;
}

}  // namespace

// A blank ui.portable_profiles.active falls back to profiles.active, which is moved into
// ui.portable_profiles (keeping its other keys), removed from "profiles" (dropping that section
// when emptied) and saved.
std::string WindowSettings::active_profile() {
  const auto text_at = [this](const char* path) -> std::string {
    const Json* value = find_dotted(config_, path);
    return value != nullptr && value->is_string() ? trim(value->get<std::string>()) : std::string();
  };
  std::string active = text_at("ui.portable_profiles.active");
  if (active.empty()) {
    const std::string older = text_at("profiles.active");
    if (!older.empty()) {
      const Json* profiles = find_dotted(config_, "ui.portable_profiles");
      Json moved = profiles != nullptr && profiles->is_object() ? *profiles : Json::object();
      moved["active"] = older;
      set_ui_value("portable_profiles", std::move(moved));
      if (Json& old_section = config_["profiles"]; old_section.is_object()) {
        old_section.erase("active");
        if (old_section.empty()) config_.erase("profiles");
      }
      save("Active profile");
      active = older;
    }
  }
  return active.empty() ? std::string(DEFAULT_PROFILE_KEY) : active;
}

// Drops non-strings and blanks and lowercases hashes; ["B", "a"] loads as a and b and is rewritten
// as ["a", "b"]. A missing or non-array value leaves the holds untouched.
void WindowSettings::load_pins(TorrentHolds& holds) {
  const Json* stored = find_dotted(config_, "ui.pinned_torrents");
  if (stored == nullptr || !stored->is_array()) return;
  HashSet pins;
  for (const Json& item : *stored) {
    if (!item.is_string()) continue;
    const std::string hash = to_lower_ascii(trim(item.get<std::string>()));
    if (!hash.empty()) pins.insert(hash);
  }
  holds.set_pins(std::move(pins));
  if (*stored != sorted_pins(holds)) save_pins(holds);
}

void WindowSettings::save_pins(const TorrentHolds& holds) {
  set_ui_value("pinned_torrents", sorted_pins(holds));
  save("Pinned torrents");
}

// A stored boolean wins; otherwise whether any torrent is known becomes the flag and is saved at
// once.
bool WindowSettings::load_has_used_torrents(bool any_torrent_known) {
  const Json* stored = find_dotted(config_, "ui.has_used_torrents");
  if (stored != nullptr && stored->is_boolean()) {
    has_used_torrents_ = stored->get<bool>();
    return has_used_torrents_;
  }
  has_used_torrents_ = any_torrent_known;
  set_ui_value("has_used_torrents", has_used_torrents_);
  save("Torrent use flag");
  return has_used_torrents_;
}

void WindowSettings::mark_torrents_used() {
  if (has_used_torrents_) return;
  has_used_torrents_ = true;
  set_ui_value("has_used_torrents", true);
  save("Torrent use flag");
}

void WindowSettings::store_table_layout(const TableLayout& layout) {
  if (read_table_layout(config_) == layout) return;
  write_table_layout(config_, layout);
  save("Table layout");
}

// A missing or non-object "ui" is replaced by an empty object first.
void WindowSettings::set_ui_value(const char* key, Json value) {
  if (!config_.contains("ui") || !config_["ui"].is_object()) config_["ui"] = Json::object();
  config_["ui"][key] = std::move(value);
}

void WindowSettings::save(const char* what) {
  try {
    save_config(config_);
  } catch (const std::exception& e) {
    log_line(std::string(what) + " save failed: " + e.what());
  }
}

}  // namespace qm
