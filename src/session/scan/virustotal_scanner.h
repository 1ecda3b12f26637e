#pragma once
// The file check with the VirusTotal API v3: the file's SHA-256 is looked
// up; an unknown file is uploaded when the user allows it (directly up to
// 32 MiB, through an upload address beyond) and its analysis is polled. The
// scanner runs to its end on the calling thread (a worker's) and never
// throws: every failure is a result record. The file is read in 1 MiB
// chunks for the hash and streamed for the upload. The key goes only to the
// API's own origin.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qm {

inline constexpr std::int64_t VT_DIRECT_UPLOAD_LIMIT = 33554432;
inline constexpr std::int64_t VT_HASH_CHUNK = 1048576;

struct ScanTimings {
  std::chrono::milliseconds request_timeout{20000};
  std::chrono::milliseconds analysis_wait{90000};
  std::chrono::milliseconds poll_interval{2000};
};

struct ScanResult {
  std::string status;  // clean, malicious, suspicious, unknown, rate_limited, skipped, error
  std::optional<std::string> sha256;
  std::int64_t malicious = 0;
  std::int64_t suspicious = 0;
  std::int64_t harmless = 0;
  std::int64_t undetected = 0;
  std::int64_t engines_total = 0;
  std::optional<bool> uploaded;
  std::string reason;
};

// Lower-case hexadecimal SHA-256 of a file read in chunks; nothing with
// `error` set when it cannot be read.
[[nodiscard]] std::optional<std::string> file_sha256(const std::string& path, std::string& error);

class VirusTotalScanner final {
 public:
  // `api_base` ends in "/api/v3" (no trailing "/" needed). `cancel`, when
  // given and set, ends a running scan soon with an error record.
  explicit VirusTotalScanner(std::string api_base, ScanTimings timings = {},
                             const std::atomic<bool>* cancel = nullptr);
  [[nodiscard]] ScanResult scan(const std::string& path, const std::string& api_key, bool upload_on_unknown) const;

 private:
  std::string api_base_;
  ScanTimings timings_;
  const std::atomic<bool>* cancel_;
};

}  // namespace qm
