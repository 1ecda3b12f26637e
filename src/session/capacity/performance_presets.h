#pragma once
// How the program sizes itself to the computer: the machine's processor
// threads and memory, the presets derived from them, and the torrent cap
// each preset sets. Plain rules, no widget and no engine.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// The machine as the presets see it.
struct SystemCapacity {
  int cpu_threads = 1;  // at least 1
  int ram_gb = 8;       // whole gigabytes, at least 2; 8 when unknown
  bool operator==(const SystemCapacity&) const = default;
};

// The record from what the operating system answered: `threads` 0 means
// unknown (1 is used); memory nothing means unknown (8 GB is used).
[[nodiscard]] SystemCapacity capacity_from(unsigned threads, std::optional<std::uint64_t> total_memory_bytes);

// Asks the machine, every time (a changed machine is seen at once).
class CapacityProbe {
 public:
  virtual ~CapacityProbe() = default;
  [[nodiscard]] virtual SystemCapacity _detect_system_capacity() const = 0;

 protected:
  CapacityProbe() = default;
  CapacityProbe(const CapacityProbe&) = default;
  CapacityProbe& operator=(const CapacityProbe&) = default;
};

// This computer: std::thread::hardware_concurrency and the installed memory.
class MachineCapacity final : public CapacityProbe {
 public:
  [[nodiscard]] SystemCapacity _detect_system_capacity() const override;
};

struct PerformancePreset {
  std::string_view key;
  std::string_view title_key;
  int connections_limit = 0;
  int max_downloads = 0;
  int active_seeds = 0;
  int cache_size_mb = 0;
  int torrent_cap = 0;
};

inline constexpr int ABSOLUTE_MAX_TORRENTS = 1500;
inline constexpr int MIN_MANUAL_TORRENTS = 150;

// The preset for a library far larger than the others allow. It is never
// recommended; a user chooses it, and it takes effect only on a machine
// that can carry it (see large_library_allowed), else the strong preset does.
inline constexpr std::string_view LARGE_LIBRARY_PRESET = "large";
inline constexpr int LARGE_LIBRARY_TORRENTS = 10000;
inline constexpr int LARGE_LIBRARY_MIN_THREADS = 8;
inline constexpr int LARGE_LIBRARY_MIN_RAM_GB = 16;

// weak, balanced, strong, then the large-library preset.
[[nodiscard]] std::span<const PerformancePreset> _performance_presets();
// The preset of that key; nothing for unknown keys (custom included).
[[nodiscard]] const PerformancePreset* find_performance_preset(std::string_view key);

// weak when threads <= 4 or memory <= 8 GB, strong when threads >= 12 and
// memory >= 24 GB, balanced otherwise.
[[nodiscard]] std::string_view _recommended_performance_profile(const SystemCapacity& capacity);
[[nodiscard]] bool large_library_allowed(const SystemCapacity& capacity);

// The preset in force for the `ui.performance_profile` text: auto gives the
// recommended one, a preset key itself (the large-library preset falls back
// to strong on a machine that cannot carry it), anything else empty (custom).
[[nodiscard]] std::string _effective_performance_profile_key(std::string_view setting, const SystemCapacity& capacity);

// The cap a preset key sets: weak 300, strong 1200, the large-library
// preset 10,000, anything else 700.
[[nodiscard]] int _recommended_torrent_cap(std::string_view preset_key);

// The cap in force: a positive `max_total_torrents` clamped to 150..1500,
// else the preset's cap.
[[nodiscard]] int _max_torrents_limit(std::int64_t max_total_torrents, std::string_view preset_key);

// The localised title of a preset (balanced for unknown keys).
[[nodiscard]] std::string _performance_profile_title(std::string_view key, const std::string& language);

}  // namespace qm
