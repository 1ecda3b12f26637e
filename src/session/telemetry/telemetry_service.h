#pragma once
// Telemetry and the run's usage counts on the window thread: the start
// message, the heartbeat timer, the end-of-run message at shutdown, the
// counts of this run and the local statistics. The device id and the running
// totals are written here, through the window's configuration writer; the
// sending threads get finished bodies only.
#include "session/notifications/local_clock.h"
#include "session/telemetry/local_statistics.h"
#include "session/telemetry/telemetry_messages.h"
#include "session/telemetry/telemetry_sender.h"
#include "utils/json.h"

#include <QDateTime>
#include <QObject>

#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace qm {

class WindowSettings;

class TelemetryService final : public QObject {
  Q_OBJECT

 public:
  // All must outlive the service.
  TelemetryService(Json& config, WindowSettings& writer, const LocalClock& clock,
                   std::chrono::milliseconds timeout = TELEMETRY_TIMEOUT, QObject* parent = nullptr);

  // "app_start" in the background; false when telemetry is off.
  bool send_usage_ping_async();
  // "heartbeat" in the background; false when telemetry is off.
  bool send_heartbeat_async();
  // Starts (or stops) the heartbeat timer from the settings.
  void _configure_telemetry_heartbeat_timer();
  void _send_telemetry_heartbeat_tick();
  // Once per run: adds the run to the running totals, saves, then sends and
  // waits at most the time-out. Nothing when telemetry is off (the totals
  // still grow); true/false for an answer below/at or above 400.
  std::optional<bool> _send_session_telemetry_once();
  void stop_heartbeat();

  // Usage of this run.
  void _record_session_tracker_usage(const std::vector<std::string>& trackers);
  void _record_session_source_site_usage(const std::string& source);
  void _add_user_traffic_stats(double downloaded, double uploaded);
  void torrent_completed(const std::string& info_hash);
  void torrent_created();
  void _reset_user_stats_local();

  [[nodiscard]] const RunStatistics& run() const { return run_; }
  [[nodiscard]] LocalStatistics& local_statistics() { return local_; }
  [[nodiscard]] QTimer* heartbeat_timer() const { return heartbeat_; }
  [[nodiscard]] TelemetrySender& sender() { return sender_; }
  [[nodiscard]] std::optional<QDateTime> last_heartbeat() const { return last_heartbeat_; }

 private:
  // Fills the section's missing keys; false when sending is off or has no address.
  bool prepare();
  std::string device_id();
  [[nodiscard]] std::string version() const;
  void log_result(const QString& kind, const QString& url, bool answered, int status);

  Json& config_;
  WindowSettings& writer_;
  const LocalClock& clock_;
  LocalStatistics local_;
  TelemetrySender sender_;
  RunStatistics run_;
  QDateTime started_;
  QTimer* heartbeat_ = nullptr;
  std::optional<QDateTime> last_heartbeat_;
};

}  // namespace qm
