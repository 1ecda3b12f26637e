#pragma once
// The seven completion sounds offered in the settings, found on disk: for
// each asset folder its "sounds" subfolder and the folder itself, then the
// user's Downloads folder (folders compared ignoring case, first kept). Each
// preset takes the first folder that holds its file; presets found nowhere
// are left out and a file is listed once.
#include <filesystem>
#include <string>
#include <vector>

namespace qm {

inline constexpr int SOUND_PRESET_COUNT = 7;

struct SoundPreset {
  std::string label;  // "Notification sound N" in the interface language
  std::string path;   // absolute
  bool operator==(const SoundPreset&) const = default;
};

[[nodiscard]] std::vector<SoundPreset> _notification_sound_presets(
    const std::vector<std::filesystem::path>& asset_folders, const std::filesystem::path& user_downloads,
    const std::string& language);

}  // namespace qm
