/*
 * Wraps glibc's allocator controls, which compile to nothing elsewhere, and finds the machine's
 * memory size by parsing a meminfo text, with sysinfo on Linux as the fallback.
 */
#include "platform/free_memory.h"

#include <charconv>
#include <fstream>
#include <sstream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace qm {

void tune_memory_allocator() {
#if defined(__GLIBC__)
  // Fixed values also switch the C library's own raising of them off.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

void return_free_memory_to_system() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

bool trim_working_set() {
#if defined(__GLIBC__)
  // The result only says whether pages went back this time; a trim with
  // nothing to hand back has still done its work.
  (void)::malloc_trim(0);
  return true;
#else
  return false;
#endif
}

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    // Lines are matched by prefix, so the MemTotal line is found wherever it sits; a text without
    // it ends in nothing.
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    // A missing number or a zero total counts as malformed; from_chars also fails on a value too
    // large for 64 bits.
    if (error != std::errc{} || value == 0) return std::nullopt;
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
    std::uint64_t scale = 1;
    // Example: "MemTotal:  16318480 kB" gives 16318480 × 1024 = 16710123520 bytes. A bare number
    // is taken as bytes, and any other unit is refused.
    if (unit == "kB" || unit == "KB" || unit == "kiB" || unit == "KiB") {
      scale = 1024;
    } else if (!unit.empty()) {
      return std::nullopt;
    }
    if (value > UINT64_MAX / scale) return std::nullopt;
    return value * scale;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> total_physical_memory(const std::string& meminfo_path) {
  if (std::ifstream in(meminfo_path); in) {
    std::ostringstream text;
    text << in.rdbuf();
    // A readable file without a usable MemTotal line falls through to sysinfo rather than ending
    // in nothing.
    if (const auto total = meminfo_total_bytes(text.str())) return total;
  }
#if defined(__linux__)
  struct sysinfo info {};
  if (::sysinfo(&info) == 0 && info.totalram > 0) {
    // totalram counts units of mem_unit bytes; a zero unit is read as 1.
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    return static_cast<std::uint64_t>(info.totalram) * unit;
  }
#endif
  return std::nullopt;
}

}  // namespace qm
