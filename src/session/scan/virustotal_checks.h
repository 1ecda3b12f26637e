#pragma once
// The window's side of the file check: which torrents are being checked,
// the hold that keeps a torrent paused while its check runs, the verdict
// (blocked, warning or released), the watchdog that gives up on a check
// that does not come back, and the notices. All of it lives on the window
// thread; each check's scanner runs on its own worker thread and reports
// back through a queued call.
#include "session/notifications/notifier.h"
#include "session/scan/scan_verdict.h"
#include "session/scan/virustotal_scanner.h"
#include "utils/json.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QThread;
class QTimer;

namespace qm {

class EngineHost;
class SessionPersistence;
struct ListRuntimeState;

inline constexpr std::chrono::seconds VT_WATCHDOG{120};

// The file a torrent's check reads: its largest file on disk.
class ScanFilePicker {
 public:
  virtual ~ScanFilePicker() = default;
  // Nothing without files; otherwise the full path (which may not exist).
  [[nodiscard]] virtual std::optional<std::string> largest_file(const std::string& info_hash) = 0;

 protected:
  ScanFilePicker() = default;
  ScanFilePicker(const ScanFilePicker&) = default;
  ScanFilePicker& operator=(const ScanFilePicker&) = default;
};

// The row menu's "Scan with VirusTotal": true when a check started.
class ManualScanStarter {
 public:
  virtual ~ManualScanStarter() = default;
  virtual bool start_manual_scan(const std::string& info_hash, const std::string& display_name) = 0;

 protected:
  ManualScanStarter() = default;
  ManualScanStarter(const ManualScanStarter&) = default;
  ManualScanStarter& operator=(const ManualScanStarter&) = default;
};

struct ScanReport {
  std::string file_path;
  std::string info_hash;
  std::string display_name;
  bool manual = false;
  ScanResult result;
};

class VirusTotalChecks final : public QObject {
  Q_OBJECT

 public:
  // Every reference must outlive this object; `session` may be null.
  VirusTotalChecks(const Json& config, ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session,
                   ScanFilePicker& files, Notifier& notices, QObject* parent = nullptr);
  ~VirusTotalChecks() override;

  // Tests shorten the watchdog and the scanner's waits.
  void set_watchdog(std::chrono::milliseconds length) { watchdog_ = length; }
  void set_timings(ScanTimings timings) { timings_ = timings; }

  bool _scan_torrent_with_virustotal(const std::string& info_hash, const std::string& display_name, bool manual);
  bool _start_virustotal_scan_for_file(const std::string& info_hash, const std::string& file_path,
                                       const std::string& display_name, bool manual);
  [[nodiscard]] bool _is_virustotal_checking(const std::string& info_hash) const;
  void _clear_virustotal_hold_flags(const std::string& info_hash, bool clear_checking);
  // A completed download: a check when enabled; true when one started (the
  // download-complete notice is then left out).
  bool on_torrent_completed(const std::string& info_hash, const std::string& display_name);
  // The user resumed the torrent: every mark goes.
  void on_user_resume(const std::string& info_hash);
  [[nodiscard]] std::size_t running_workers() const { return workers_.size(); }

 signals:
  void changed();

 public slots:
  void _on_virustotal_scan_finished(const qm::ScanReport& report);
  void _on_virustotal_scan_timeout(const std::string& info_hash);

 private:
  [[nodiscard]] std::string language() const;
  [[nodiscard]] std::string text(const char* key, const std::string& name = {}) const;
  // Title "VirusTotal", no sound, shown even while notices are suppressed.
  // A threat is of the kind "complete", so it follows the download-complete
  // switch; everything else is "general".
  void notify(const std::string& message, bool threat = false);
  void save(const std::string& info_hash);
  void pause_in_engine(const std::string& info_hash);
  void resume_in_engine(const std::string& info_hash);
  void stop_watchdog(const std::string& info_hash);

  const Json& config_;
  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
  ScanFilePicker& files_;
  Notifier& notices_;
  std::chrono::milliseconds watchdog_ = VT_WATCHDOG;
  ScanTimings timings_;
  std::set<std::string> in_flight_;
  std::set<std::string> auto_paused_;
  std::set<std::string> expired_;
  std::map<std::string, bool> resume_after_;
  std::map<std::string, std::unique_ptr<QTimer>> timers_;
  std::map<QThread*, std::unique_ptr<QThread>> workers_;
  // Tells running scanners to end (at shutdown); shared with their threads.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qm

Q_DECLARE_METATYPE(qm::ScanReport)
