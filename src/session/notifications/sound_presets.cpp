/*
 * Builds the completion-sound presets by probing candidate folders for zvukN.mp3, with N from 1 to
 * SOUND_PRESET_COUNT, and labels each file found in the given language.
 */
#include "session/notifications/sound_presets.h"

#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <algorithm>

namespace qm {

namespace fs = std::filesystem;

std::vector<SoundPreset> _notification_sound_presets(const std::vector<fs::path>& asset_folders,
                                                     const fs::path& user_downloads, const std::string& language) {
  std::vector<fs::path> folders;
  std::vector<std::string> seen_folders;
  const auto add_folder = [&](const fs::path& folder) {
    // The key is the lower-cased lexically normalised path, so folders that differ only in letter
    // case or in "." and ".." segments are added once, first one kept.
    const std::string key = to_lower_ascii(path_text(folder.lexically_normal()));
    if (std::find(seen_folders.begin(), seen_folders.end(), key) != seen_folders.end()) return;
    seen_folders.push_back(key);
    folders.push_back(folder);
  };
  for (const fs::path& assets : asset_folders) {
    add_folder(assets / "sounds");
    add_folder(assets);
  }
  if (!user_downloads.empty()) add_folder(user_downloads);

  std::vector<SoundPreset> presets;
  std::vector<std::string> listed;
  for (int n = 1; n <= SOUND_PRESET_COUNT; ++n) {
    const std::string file = "zvuk" + std::to_string(n) + ".mp3";
    for (const fs::path& folder : folders) {
      std::error_code error;
      const fs::path candidate = folder / file;
      if (!fs::is_regular_file(candidate, error)) continue;
      // Errors go into error instead of throwing. The key is the resolved absolute path, so one
      // file reached through two folders is listed once.
      const fs::path absolute = fs::weakly_canonical(fs::absolute(candidate, error), error);
      const std::string key = path_text(absolute.lexically_normal());
      if (std::find(listed.begin(), listed.end(), key) == listed.end()) {
        listed.push_back(key);
        presets.push_back({t_in(language, "settings_sound_preset_" + std::to_string(n)), key});
      }
      // The search for this N stops at the first folder holding the file, even if that file was
      // already listed.
      break;
    }
  }
  return presets;
}

}  // namespace qm
