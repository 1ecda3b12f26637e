#pragma once
// Where the file check tells the user what happened: one notice with the
// title "VirusTotal" and no sound. A threat notice is of the kind
// "complete", so it follows the user's download-complete switch; every
// other notice is "general".
#include <string>

namespace qm {

enum class ScanNoticeKind { general, complete };

class ScanNotices {
 public:
  virtual ~ScanNotices() = default;
  virtual void scan_notice(const std::string& title, const std::string& message, ScanNoticeKind kind) = 0;

 protected:
  ScanNotices() = default;
  ScanNotices(const ScanNotices&) = default;
  ScanNotices& operator=(const ScanNotices&) = default;
};

}  // namespace qm
