#pragma once
// The trusted-sources list and the VirusTotal check as a part of the window:
// the add dialog judges sources with the list (refreshed 20 minutes after
// start), completed downloads and the row menu's "Scan with VirusTotal"
// start checks, and their notices go to the notification list.
#include "session/notifications/notifier.h"
#include "session/scan/virustotal_checks.h"

#include <QObject>

#include <memory>

namespace qm {

class AddTorrentFlows;
class ContentPaths;
class DesktopShell;
class MainWindow;
class TrustedSources;
struct WindowServices;

class ScanFeature final : public QObject, public ScanFilePicker, public ManualScanStarter {
  Q_OBJECT

 public:
  // A child of the window; `flows` receives the source judge.
  ScanFeature(MainWindow& window, WindowServices& services, AddTorrentFlows& flows);
  ~ScanFeature() override;

  [[nodiscard]] VirusTotalChecks& checks() { return *checks_; }
  [[nodiscard]] TrustedSources& trusted() { return *trusted_; }

  std::optional<std::string> largest_file(const std::string& info_hash) override;
  bool start_manual_scan(const std::string& info_hash, const std::string& display_name) override;

 private:
  MainWindow& window_;
  std::unique_ptr<DesktopShell> shell_;
  std::unique_ptr<ContentPaths> content_;
  Notifier& notices_;
  std::unique_ptr<VirusTotalChecks> checks_;
  TrustedSources* trusted_ = nullptr;  // owned by the add flows
};

}  // namespace qm
