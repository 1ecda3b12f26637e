#pragma once
// Finding the application icon among the asset folders.
#include <QIcon>
#include <filesystem>
#include <vector>

namespace qm {

inline constexpr int APP_ICON_SIZES[] = {512, 256, 128, 64, 48, 32, 24, 16};

// The asset folders in search order, without duplicates (compared trimmed
// and case-insensitively, first kept): assets in the working directory, in
// the folder above the executable's folder, beside the executable, and in
// _internal beside the executable.
[[nodiscard]] std::vector<std::filesystem::path> icon_asset_folders();

// One multi-size icon from every existing "{stem}_{size}.png" (stems
// quillmere then icon) in all folders; when there is none, the first
// quillmere.ico or icon.ico. A null icon when nothing is found.
[[nodiscard]] QIcon find_app_icon(const std::vector<std::filesystem::path>& folders);

}  // namespace qm
