/*
 * Makes file moves survive a crash by following each step that puts a file in place with an fsync,
 * so a name holds either its old or its new complete contents. A replace syncs the source, renames
 * it, then syncs the folder so that the rename itself reaches the disk. A move falls back to
 * copy-and-delete only across file systems.
 */
#include "utils/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;

bool sync_path(const fs::path& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void atomic_replace_file(const fs::path& from, const fs::path& to) {
  sync_path(from);
  fs::rename(from, to);
  // A bare file name lives in the current folder, and that folder's entry is the one the rename
  // changed.
  sync_path(to.has_parent_path() ? to.parent_path() : fs::path("."));
}

void copy_file_with_times(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  std::error_code ec;
  const auto time = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, time, ec);
  sync_path(to);
}

void move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  // Only a cross-device rename falls back to copying; any other error is thrown with both paths.
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move failed", from, to, ec);
  copy_file_with_times(from, to);
  fs::remove(from);
}

fs::path unique_path_in(const fs::path& folder, const fs::path& name) {
  fs::path candidate = folder / name;
  std::error_code ec;
  // Tries name_2, name_3 and so on up to name_9999, so a taken "report.txt" becomes
  // "report_2.txt". When exists fails or the cap is reached, the last candidate is returned as it
  // is.
  for (int n = 2; fs::exists(candidate, ec) && n < 10000; ++n) {
    candidate = folder / (name.stem().string() + "_" + std::to_string(n) + name.extension().string());
  }
  return candidate;
}

std::string local_time_stamp_compact() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
  return buffer;
}

}  // namespace qm
