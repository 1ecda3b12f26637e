/*
 * Ties the telemetry messages, sender and local statistics to the window's configuration. Every
 * send first calls prepare, which adds the missing keys of the telemetry section (saving only when
 * it added one) and lets a send go ahead only when enabled and with an address; device_id creates
 * and saves an id on first use. Start and heartbeat posts run in the background, and the sender's
 * posted signal lands in log_result. The usage recorders update both run_, which feeds the
 * end-of-run message, and local_, the stored statistics. _send_session_telemetry_once folds the
 * run into the totals, saves, then blocks for the final post.
 */
#include "session/telemetry/telemetry_service.h"

#include "session/window_settings.h"
#include "utils/app_log.h"
#include "utils/config_readers.h"
#include "utils/service_endpoints.h"

#include <QTimer>

namespace qm {

namespace {

// dump() with no indent gives compact JSON text.
QByteArray body_of(const Json& message) { return QByteArray::fromStdString(message.dump()); }

}  // namespace

TelemetryService::TelemetryService(Json& config, WindowSettings& writer, const LocalClock& clock,
                                   std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent),
      config_(config),
      writer_(writer),
      clock_(clock),
      local_(config, writer, clock),
      sender_(timeout),
      started_(clock.now()) {
  run_.run_id = new_run_id();
  // Loaded at construction, before any recorder can add to it.
  local_.load();
  connect(&sender_, &TelemetrySender::posted, this, &TelemetryService::log_result);
}

bool TelemetryService::prepare() {
  // A missing or non-object section, for example "telemetry": false, is replaced by an empty
  // object before the keys are filled.
  if (!config_.contains("telemetry") || !config_["telemetry"].is_object()) config_["telemetry"] = Json::object();
  Json& section = config_["telemetry"];
  bool filled = false;
  // An existing key is left as it is, even when it holds a value of another type.
  const auto fill = [&section, &filled](const char* key, Json value) {
    if (section.contains(key)) return;
    section[key] = std::move(value);
    filled = true;
  };
  fill("enabled", true);
  fill("endpoint", default_telemetry_url());
  fill("device_id", "");
  fill("last_sent", "");
  // Repeated calls on a complete section write nothing.
  if (filled) writer_.save("Telemetry settings");
  // The answer comes from the readers, not from the values just filled, so a user's disabled flag
  // or empty endpoint stops the send.
  return read_telemetry_enabled(config_) && !read_telemetry_endpoint(config_).empty();
}

std::string TelemetryService::device_id() {
  Json& section = config_["telemetry"];
  const auto it = section.find("device_id");
  // Only a non-empty string is reused. A missing key, an empty string or a number gets a new id,
  // saved at once so every later message carries the same one.
  if (it != section.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  section["device_id"] = new_device_id();
  writer_.save("Telemetry device id");
  return section["device_id"].get<std::string>();
}

std::string TelemetryService::version() const {
  const auto it = config_.find("app_version");
  // A missing or non-string app_version gives an empty version.
  return it != config_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool TelemetryService::send_usage_ping_async() {
  if (!prepare()) return false;
  // The endpoint is read after prepare, and device_id may save the configuration while the body is
  // being built.
  sender_.post_async("start", read_telemetry_endpoint(config_),
                     body_of(telemetry_message("app_start", version(), device_id(), clock_.now())));
  return true;
}

bool TelemetryService::send_heartbeat_async() {
  if (!prepare()) return false;
  sender_.post_async("heartbeat", read_telemetry_endpoint(config_),
                     body_of(telemetry_message("heartbeat", version(), device_id(), clock_.now())));
  return true;
}

void TelemetryService::_configure_telemetry_heartbeat_timer() {
  const bool wanted = read_telemetry_enabled(config_) && read_telemetry_heartbeat_enabled(config_);
  if (!wanted) {
    stop_heartbeat();
    return;
  }
  // The timer is created once and parented to the service; later calls only change its interval
  // and start it if it is idle.
  if (heartbeat_ == nullptr) {
    heartbeat_ = new QTimer(this);
    connect(heartbeat_, &QTimer::timeout, this, &TelemetryService::_send_telemetry_heartbeat_tick);
  }
  // The setting is in seconds: 300 gives 300000 ms.
  heartbeat_->setInterval(read_telemetry_heartbeat_interval_sec(config_) * 1000);
  if (!heartbeat_->isActive()) heartbeat_->start();
}

void TelemetryService::_send_telemetry_heartbeat_tick() {
  // The settings may have changed since the timer started.
  if (!read_telemetry_enabled(config_) || !read_telemetry_heartbeat_enabled(config_)) {
    stop_heartbeat();
    return;
  }
  // last_heartbeat_ marks when a post was started, not when it was answered.
  if (send_heartbeat_async()) last_heartbeat_ = clock_.now();
}

void TelemetryService::stop_heartbeat() {
  if (heartbeat_ != nullptr) heartbeat_->stop();
}

std::optional<bool> TelemetryService::_send_session_telemetry_once() {
  if (run_.end_sent) return std::nullopt;
  // Set before any early return, so a second call always gets nullopt, even when this one sent
  // nothing.
  run_.end_sent = true;
  stop_heartbeat();
  // The totals are added before prepare, so they grow even with telemetry off.
  const TelemetryTotals totals = add_run_to_totals(config_, run_);
  local_.save_now();  // saves the document with the totals and the statistics
  if (!prepare()) return std::nullopt;
  const std::string url = read_telemetry_endpoint(config_);
  const QDateTime now = clock_.now();
  const Json message =
      session_end_message(version(), device_id(), now, run_, std::max<qint64>(0, started_.secsTo(now)), totals);
  // This blocks the window thread for at most about the sender's time-out.
  const TelemetryPostResult result = sender_.post_and_wait(url, body_of(message));
  log_result(QStringLiteral("end"), QString::fromStdString(url), result.answered, result.status);
  if (!result.answered) log_line("Session telemetry failed: " + result.error);
  // Status 204 gives true, 404 gives false, and no answer gives false.
  return result.answered && result.status < 400;
}

void TelemetryService::log_result(const QString& kind, const QString& url, bool answered, int status) {
  // The kinds match those passed by the callers; "start" falls through to the plain prefix.
  const std::string prefix = kind == QStringLiteral("heartbeat") ? "Telemetry heartbeat POST"
                             : kind == QStringLiteral("end")     ? "Telemetry session_end POST"
                                                                 : "Telemetry POST";
  if (!answered) {
    log_line(prefix + " failed");
    return;
  }
  log_line(prefix + " " + url.toStdString() + " status=" + std::to_string(status));
}

void TelemetryService::_record_session_tracker_usage(const std::vector<std::string>& trackers) {
  // Each address in the list is counted; count_usage drops the empty keys that tracker_key may
  // return.
  for (const std::string& tracker : trackers) count_usage(run_.tracker_counts, tracker_key(tracker));
}

void TelemetryService::_record_session_source_site_usage(const std::string& source) {
  count_usage(run_.source_site_counts, source_key(source));
}

void TelemetryService::_add_user_traffic_stats(double downloaded, double uploaded) {
  // Zero or negative amounts leave this run's figures unchanged, but local_ receives the amounts
  // as given.
  if (downloaded > 0) run_.downloaded_bytes += downloaded;
  if (uploaded > 0) run_.uploaded_bytes += uploaded;
  local_.add_traffic(downloaded, uploaded);
}

void TelemetryService::torrent_completed(const std::string& info_hash) {
  // The hash set counts a torrent that completes twice in a run only once, while local_ is
  // incremented on each call.
  run_.completed_hashes.insert(info_hash);
  local_.increment_completed();
}

void TelemetryService::torrent_created() {
  ++run_.created;
  local_.increment_created();
}

// Only the stored statistics are reset; run_ keeps this run's counts.
void TelemetryService::_reset_user_stats_local() { local_.reset(); }

}  // namespace qm
