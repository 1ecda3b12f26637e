#pragma once
// The file check's notices shown on the window's notice banner.
#include "session/scan/scan_notices.h"
#include "session/user_notices.h"

namespace qm {

class BannerScanNotices final : public ScanNotices {
 public:
  explicit BannerScanNotices(UserNotices& banner) : banner_(banner) {}
  void scan_notice(const std::string& title, const std::string& message, ScanNoticeKind /*kind*/) override {
    banner_.show_notice(title + ": " + message);
  }

 private:
  UserNotices& banner_;
};

}  // namespace qm
