#pragma once
// File operations of the state code that must survive a crash at any point:
// a replace is a rename of a fully written and synced file.
#include <filesystem>
#include <string>

namespace qm {

// Flushes a file (or folder) to disk; false on failure.
bool sync_path(const std::filesystem::path& path) noexcept;

// Syncs `from`, renames it over `to` and syncs the folder. Throws
// std::filesystem::filesystem_error on failure.
void atomic_replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies a file with its modification time, overwriting `to`; throws on
// failure.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file, across file systems when needed (copy with times, then
// delete); throws on failure.
void move_file(const std::filesystem::path& from, const std::filesystem::path& to);

// `folder / name`, or `folder / stem_N.ext` with the first N that is free,
// so that files of the same name from different places never replace each
// other.
[[nodiscard]] std::filesystem::path unique_path_in(const std::filesystem::path& folder,
                                                   const std::filesystem::path& name);

// Local time "%Y%m%d_%H%M%S" of now.
[[nodiscard]] std::string local_time_stamp_compact();

}  // namespace qm
