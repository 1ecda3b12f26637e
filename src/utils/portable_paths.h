#pragma once
// The installation is always portable: everything lives under the folder of
// the running executable. Data/ holds the state, Downloads/ is the default
// save folder.
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace qm {

namespace fs = std::filesystem;

// Folder of the running executable (links resolved); the current working
// directory when that cannot be determined.
[[nodiscard]] fs::path get_portable_root();

// Tests point the whole program at a temporary root; an empty path restores
// the executable's folder.
void set_portable_root_override(const fs::path& root);

[[nodiscard]] fs::path portable_path(std::initializer_list<std::string_view> parts = {});
[[nodiscard]] fs::path data_path(std::initializer_list<std::string_view> parts = {});
[[nodiscard]] fs::path downloads_path(std::initializer_list<std::string_view> parts = {});

// Path of the running executable itself.
[[nodiscard]] fs::path executable_path();

// UTF-8 text of a path, and a path from UTF-8 text.
[[nodiscard]] std::string path_text(const fs::path& path);
[[nodiscard]] fs::path path_from_text(std::string_view utf8);

}  // namespace qm
