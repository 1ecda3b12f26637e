#pragma once
// Small file-system questions the session code asks about stored paths.
// Each answers false on any error: a path that cannot be read is as good as
// a path that is not there.
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

[[nodiscard]] bool is_stored_file(const std::string& path);
[[nodiscard]] bool is_stored_folder(const std::string& path);
[[nodiscard]] bool is_stored_file(const std::filesystem::path& path);
[[nodiscard]] bool is_stored_folder(const std::filesystem::path& path);
// The same path once normalised, ignoring ASCII case.
[[nodiscard]] bool same_stored_path(const std::string& a, const std::string& b);
// Two names of one file.
[[nodiscard]] bool same_stored_file(const std::string& a, const std::string& b);
// "<what> <hash>: <reason>" in the log.
void log_entry_failure(std::string_view what, const std::string& info_hash, const char* reason);

}  // namespace qm
