/*
 * Resolves every program path against one root folder: a test override when one is set, else the
 * folder of the resolved executable, else the working directory, else ".". Data and Downloads
 * paths add their parts to that root, and each part is turned into a path from UTF-8 text.
 */
#include "utils/portable_paths.h"

#include <mutex>
#include <string>
#include <system_error>

namespace qm {

namespace {

std::mutex& override_mutex() {
  static std::mutex m;
  return m;
}
fs::path& root_override() {
  static fs::path p;
  return p;
}

// Each part is added as its own component, so {"a", "b"} under Data gives Data/a/b.
fs::path join(fs::path base, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) base /= path_from_text(part);
  return base;
}

}  // namespace

fs::path executable_path() {
  std::error_code ec;
  // This link names the running binary on Linux; if it cannot be read, the root falls back to the
  // working directory.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

fs::path get_portable_root() {
  {
    std::lock_guard lock(override_mutex());
    if (!root_override().empty()) return root_override();
  }
  const fs::path exe = executable_path();
  std::error_code ec;
  if (!exe.empty()) {
    fs::path resolved = fs::weakly_canonical(exe, ec);
    if (!ec && resolved.has_parent_path()) return resolved.parent_path();
  }
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

void set_portable_root_override(const fs::path& root) {
  std::lock_guard lock(override_mutex());
  root_override() = root;
}

fs::path portable_path(std::initializer_list<std::string_view> parts) {
  return join(get_portable_root(), parts);
}

fs::path data_path(std::initializer_list<std::string_view> parts) {
  return join(get_portable_root() / "Data", parts);
}

fs::path downloads_path(std::initializer_list<std::string_view> parts) {
  return join(get_portable_root() / "Downloads", parts);
}

std::string path_text(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

fs::path path_from_text(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace qm
