#pragma once
// Renaming a torrent's content: the cleaned name and the per-file renames.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::engine {

// Trim; runs of < > : " / \ | ? * become one blank; runs of white space one
// blank; blanks and dots stripped from both ends.
[[nodiscard]] std::string clean_content_name(std::string_view name);

// The renames (file index, new path) for files whose paths are given in
// order; nothing when the layout does not allow a rename (no files, an empty
// clean name, files outside one shared root folder).
[[nodiscard]] std::optional<std::vector<std::pair<int, std::string>>> plan_content_rename(
    const std::vector<std::string>& file_paths, std::string_view new_name);

}  // namespace qm::engine
