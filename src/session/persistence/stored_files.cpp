/*
 * Implements the stored-path checks. The string overloads turn text into a path with
 * path_from_text and reuse the path overloads. Every check uses the error_code forms of
 * std::filesystem, so a failure comes back as false rather than as an exception. Path comparison
 * works on lexically normalised, ASCII-lowered text.
 */
#include "session/persistence/stored_files.h"

#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <filesystem>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

bool is_stored_file(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_stored_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool is_stored_file(const std::string& path) { return !path.empty() && is_stored_file(path_from_text(path)); }

bool is_stored_folder(const std::string& path) { return !path.empty() && is_stored_folder(path_from_text(path)); }

namespace {
std::string comparable_path(const std::string& path) {
  return to_lower_ascii(path_text(path_from_text(path).lexically_normal()));
}
}  // namespace

bool same_stored_path(const std::string& a, const std::string& b) { return comparable_path(a) == comparable_path(b); }

// Asks the file system whether both names reach one file; any error, such as one name that does
// not exist, makes the answer false.
bool same_stored_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool equivalent = fs::equivalent(path_from_text(a), path_from_text(b), ec);
  return !ec && equivalent;
}

void log_entry_failure(std::string_view what, const std::string& info_hash, const char* reason) {
  log_line(std::string(what) + " " + info_hash + ": " + (reason != nullptr ? reason : "unknown error"));
}

}  // namespace qm
