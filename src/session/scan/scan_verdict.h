#pragma once
// What a check's result means for the torrent, and the notice it gives.
#include "session/scan/virustotal_scanner.h"

#include <cstdint>
#include <string>

namespace qm {

inline constexpr std::int64_t VT_CLEAN_MAX_DETECTIONS = 2;
inline constexpr std::int64_t VT_WARNING_MAX_DETECTIONS = 5;

struct ScanVerdict {
  std::string level;  // clean, warning, danger, neutral
  std::int64_t detections = 0;
};
[[nodiscard]] ScanVerdict _classify_virustotal_result(const std::string& status, std::int64_t malicious,
                                                      std::int64_t suspicious);

// The notice of a finished check; `resumed` adds the resumed sentence.
[[nodiscard]] std::string scan_result_notice(const ScanResult& result, const ScanVerdict& verdict,
                                             const std::string& name, bool resumed, const std::string& language);

}  // namespace qm
