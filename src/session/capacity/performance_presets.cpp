/*
 * Turns the machine's thread count and memory into a SystemCapacity and maps that to a recommended
 * preset. It then resolves the user's profile setting against that preset, and from the resulting
 * key derives the torrent cap and the localised title. Preset lookups return pointers into a
 * static constexpr table.
 */
#include "session/capacity/performance_presets.h"

#include "platform/free_memory.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace qm {

namespace {

constexpr double BYTES_PER_GB = 1073741824.0;

// Columns: key, title key, connections, max downloads, active seeds, cache MB, torrent cap; the
// large preset repeats strong's limits and differs only in its cap.
constexpr std::array<PerformancePreset, 4> kPresets{{
    {"weak", "settings_perf_profile_weak", 300, 3, 20, 384, 300},
    {"balanced", "settings_perf_profile_balanced", 500, 6, 40, 512, 700},
    {"strong", "settings_perf_profile_strong", 900, 10, 80, 768, 1200},
    {LARGE_LIBRARY_PRESET, "settings_perf_profile_large", 900, 10, 80, 768, LARGE_LIBRARY_TORRENTS},
}};

}  // namespace

SystemCapacity capacity_from(unsigned threads, std::optional<std::uint64_t> total_memory_bytes) {
  SystemCapacity capacity;
  // hardware_concurrency may answer 0, which becomes 1; huge values stop at 4096 before the int
  // cast.
  capacity.cpu_threads = std::max(1, static_cast<int>(std::min<unsigned>(threads, 4096)));
  if (total_memory_bytes && *total_memory_bytes > 0) {
    // Rounded to whole gigabytes: 15.8 GB gives 16, anything under 0.5 GB rounds to 0 and is
    // raised to 2; with no answer ram_gb keeps its default.
    const double gb = std::round(static_cast<double>(*total_memory_bytes) / BYTES_PER_GB);
    capacity.ram_gb = std::max(2, static_cast<int>(std::min(gb, 1048576.0)));
  }
  return capacity;
}

SystemCapacity MachineCapacity::_detect_system_capacity() const {
  return capacity_from(std::thread::hardware_concurrency(), total_physical_memory());
}

std::span<const PerformancePreset> _performance_presets() { return kPresets; }

const PerformancePreset* find_performance_preset(std::string_view key) {
  for (const PerformancePreset& preset : kPresets) {
    if (preset.key == key) return &preset;
  }
  return nullptr;
}

std::string_view _recommended_performance_profile(const SystemCapacity& capacity) {
  const int threads = std::max(1, capacity.cpu_threads);
  const int ram = std::max(1, capacity.ram_gb);
  // Weak is tested first, so 16 threads with 8 GB still give weak.
  if (threads <= 4 || ram <= 8) return "weak";
  if (threads >= 12 && ram >= 24) return "strong";
  return "balanced";
}

bool large_library_allowed(const SystemCapacity& capacity) {
  return capacity.cpu_threads >= LARGE_LIBRARY_MIN_THREADS && capacity.ram_gb >= LARGE_LIBRARY_MIN_RAM_GB;
}

std::string _effective_performance_profile_key(std::string_view setting, const SystemCapacity& capacity) {
  // Trimmed and lowercased, so " Auto " matches; an empty setting counts as auto.
  std::string key = to_lower_ascii(trim(setting));
  if (key.empty()) key = "auto";
  if (key == "auto") return std::string(_recommended_performance_profile(capacity));
  if (key == LARGE_LIBRARY_PRESET) return large_library_allowed(capacity) ? key : std::string("strong");
  if (find_performance_preset(key) != nullptr) return key;
  return {};
}

int _recommended_torrent_cap(std::string_view preset_key) {
  if (preset_key == "weak") return 300;
  if (preset_key == "strong") return 1200;
  if (preset_key == LARGE_LIBRARY_PRESET) return LARGE_LIBRARY_TORRENTS;
  return 700;
}

int _max_torrents_limit(std::int64_t max_total_torrents, std::string_view preset_key) {
  if (max_total_torrents > 0) {
    // Zero or negative means automatic; 100 becomes 150 and 5000 becomes 1500.
    return static_cast<int>(std::clamp<std::int64_t>(max_total_torrents, MIN_MANUAL_TORRENTS, ABSOLUTE_MAX_TORRENTS));
  }
  return _recommended_torrent_cap(preset_key);
}

std::string _performance_profile_title(std::string_view key, const std::string& language) {
  const PerformancePreset* preset = find_performance_preset(key);
  // Unknown keys take balanced's title; balanced is in the table, so preset is not null here.
  if (preset == nullptr) preset = find_performance_preset("balanced");
  return t_in(language, preset->title_key);
}

}  // namespace qm
