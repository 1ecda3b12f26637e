#pragma once
// The window's answers for the opener: bringing the window forward, the
// duplicate question, the error boxes and the "added" notice. The rules are
// in TorrentOpener; this only shows things.
#include "session/targets/torrent_opener.h"

namespace qm {

class MainWindow;
class TelemetryService;

class OpenTargetPrompts final : public OpenTargetHost {
 public:
  // `telemetry` (may be null) counts the trackers of added torrents.
  OpenTargetPrompts(MainWindow& window, TelemetryService* telemetry) : window_(window), telemetry_(telemetry) {}

  void bring_to_front() override;
  bool ask_merge() override;
  void inform(const std::string& key, const std::vector<std::pair<std::string, std::string>>& args) override;
  void warn(const std::string& text) override;
  void trackers_changed(const std::string& info_hash) override;
  void warn_error(const std::string& text) override;
  void critical_error(const std::string& text) override;
  void notify_added(const std::string& name) override;
  void torrent_added(const std::string& info_hash) override;

 private:
  [[nodiscard]] std::string language() const;

  MainWindow& window_;
  TelemetryService* telemetry_;
};

}  // namespace qm
