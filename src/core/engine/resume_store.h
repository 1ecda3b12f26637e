#pragma once
// Resume data files: Data/resume/{info hash}.fastresume.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::engine {

[[nodiscard]] std::filesystem::path resume_folder();
// The saved bytes for a hash in any accepted form; nothing when missing or unreadable.
[[nodiscard]] std::optional<std::string> load_resume_data(std::string_view info_hash);
// Replaces the file through a temporary sibling; false on failure.
bool store_resume_data(std::string_view info_hash, std::string_view bytes);
// Deletes the saved file of a hash; false when one was there and stayed.
bool remove_resume_data(std::string_view info_hash);

// Reads a whole file of at most max_bytes; nothing when missing, unreadable or larger.
[[nodiscard]] std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes);
// Writes a whole file through a temporary sibling, creating its folder.
bool write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qm::engine
