/*
 * Turns a finished check into a level and a notice text. Classification adds malicious and
 * suspicious counts, with negatives clamped to zero, and compares the sum against the two
 * thresholds. The notice is chosen by level first and, for a neutral level, by the result's
 * status.
 */
#include "session/scan/scan_verdict.h"

#include "utils/i18n.h"
#include "utils/text.h"

namespace qm {

ScanVerdict _classify_virustotal_result(const std::string& status, std::int64_t malicious, std::int64_t suspicious) {
  // Only these three statuses are graded; any other status is neutral with 0 detections.
  if (status != "clean" && status != "malicious" && status != "suspicious") return {"neutral", 0};
  const std::int64_t n = std::max<std::int64_t>(0, malicious) + std::max<std::int64_t>(0, suspicious);
  // Worked example: 1 malicious + 1 suspicious = 2, so clean; 3 to 5 is warning, 6 or more is
  // danger. Malicious −4 with suspicious 3 gives 0+3 = 3, so warning.
  if (n <= VT_CLEAN_MAX_DETECTIONS) return {"clean", n};
  if (n <= VT_WARNING_MAX_DETECTIONS) return {"warning", n};
  return {"danger", n};
}

std::string scan_result_notice(const ScanResult& r, const ScanVerdict& verdict, const std::string& name, bool resumed,
                               const std::string& language) {
  const TextArgs args = {{"name", name},
                         {"n", std::to_string(verdict.detections)},
                         {"total", std::to_string(r.engines_total)},
                         {"reason", trim(r.reason)}};
  // Every text gets the same name, count, total and trimmed reason arguments.
  const auto text = [&](const char* key) { return t_in(language, key, args); };
  const std::string resumed_tail = resumed ? text("vt_notice_resumed_tail") : std::string();
  // A danger notice never gets the resumed tail.
  if (verdict.level == "danger") return text("vt_notice_danger");
  if (verdict.level == "warning") return text("vt_notice_warning") + resumed_tail;
  if (verdict.level == "clean") {
    // Clean with some detections appends the tail. Clean with none uses a separate resumed text
    // instead.
    if (verdict.detections > 0) return text("vt_notice_clean_low") + resumed_tail;
    return text(resumed ? "vt_notice_clean_resumed" : "vt_notice_clean");
  }
  if (r.status == "unknown") {
    // A missing `uploaded` value counts as not uploaded.
    return text(r.uploaded.value_or(false) ? "vt_notice_unknown_uploaded" : "vt_notice_unknown_hash") + resumed_tail;
  }
  if (r.status == "rate_limited") return text(resumed ? "vt_notice_rate_limited_resumed" : "vt_notice_rate_limited");
  if (r.status == "skipped") {
    // A blank reason falls back to the default text.
    const std::string reason = trim(r.reason).empty() ? text("vt_notice_skipped_default") : trim(r.reason);
    return t_in(language, "vt_notice_skipped", {{"reason", reason}});
  }
  // Every other status ends here with the error text.
  const std::string reason = trim(r.reason).empty() ? text("vt_notice_error_default") : trim(r.reason);
  return t_in(language, "vt_notice_error", {{"reason", reason}});
}

}  // namespace qm
