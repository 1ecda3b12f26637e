/*
 * Runs one background file check per torrent and ties it to the torrent's hold. Starting a check
 * pauses a torrent that no hold already stops and arms a single-shot watchdog. The worker thread
 * sends its report back through a queued call on the object's thread. A finish or timeout clears
 * the marks, keeps a dangerous torrent paused or resumes one this object paused, saves the session
 * entry, notifies the user and emits changed. Check state is kept in in_flight_, auto_paused_,
 * resume_after_, expired_ and timers_ here and in the runtime's scan sets.
 */
#include "session/scan/virustotal_checks.h"

#include "core/engine_interface.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/i18n.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace qm {

namespace {

// The 1/0 form of switches in log lines.
std::string flag(bool value) { return value ? "1" : "0"; }

// A missing or non-object section, and a missing or non-boolean key, all read as off.
bool config_switch(const Json& config, const char* section, const char* key) {
  const auto s = config.find(section);
  if (s == config.end() || !s->is_object()) return false;
  const auto v = s->find(key);
  return v != s->end() && v->is_boolean() && v->get<bool>();
}

// Gives the trimmed string, or empty when the value is missing or not a string.
std::string config_text(const Json& config, const char* section, const char* key) {
  const auto s = config.find(section);
  if (s == config.end() || !s->is_object()) return {};
  const auto v = s->find(key);
  return v != s->end() && v->is_string() ? trim(v->get<std::string>()) : std::string();
}

}  // namespace

VirusTotalChecks::VirusTotalChecks(const Json& config, ListRuntimeState& runtime, EngineHost& engines,
                                   SessionPersistence* session, ScanFilePicker& files, Notifier& notices,
                                   QObject* parent)
    : QObject(parent),
      config_(config),
      runtime_(runtime),
      engines_(engines),
      session_(session),
      files_(files),
      notices_(notices) {
  // The registration lets ScanReport travel through the queued invokeMethod with Q_ARG.
  qRegisterMetaType<qm::ScanReport>();
}

VirusTotalChecks::~VirusTotalChecks() {
  // Running scanners are told to end; their reports have nowhere to go now.
  stopping_->store(true);
  // Destruction blocks until every worker's function has returned, so no thread is left running.
  for (auto& [raw, thread] : workers_) thread->wait();
}

std::string VirusTotalChecks::language() const { return get_language(config_); }

std::string VirusTotalChecks::text(const char* key, const std::string& name) const {
  return t_in(language(), key, {{"name", name}});
}

void VirusTotalChecks::notify(const std::string& message, bool threat) {
  // A threat uses the "complete" kind; everything else uses "general".
  notices_.notify(Notice{text("vt_notice_title"), message, false, false, threat ? "complete" : "general"});
}

void VirusTotalChecks::save(const std::string& info_hash) {
  // Without a session, nothing is saved.
  if (session_ != nullptr) session_->_update_session_state(info_hash);
}

void VirusTotalChecks::pause_in_engine(const std::string& info_hash) {
  (void)engines_.request([&](EngineInterface& engine) { engine.pause_torrent(info_hash); });
  // The hold is recorded whatever the engine request returns.
  runtime_.holds.pause(info_hash);
}

void VirusTotalChecks::resume_in_engine(const std::string& info_hash) {
  (void)engines_.request([&](EngineInterface& engine) { engine.resume_torrent(info_hash); });
  // Resuming also drops the user holds.
  runtime_.holds.clear_user_holds(info_hash);
}

void VirusTotalChecks::stop_watchdog(const std::string& info_hash) {
  if (const auto it = timers_.find(info_hash); it != timers_.end()) {
    it->second->stop();
    // release() hands the timer to deleteLater, so erasing the map entry does not delete it at
    // once.
    it->second.release()->deleteLater();  // may be the timer whose signal runs now
    timers_.erase(it);
  }
}

bool VirusTotalChecks::_is_virustotal_checking(const std::string& info_hash) const {
  // Either mark counts, so a check the runtime still lists is reported as running.
  return in_flight_.count(info_hash) != 0 || runtime_._scan_running.count(info_hash) != 0;
}

// With clear_checking false, a running check keeps its marks and its report is still handled.
void VirusTotalChecks::_clear_virustotal_hold_flags(const std::string& info_hash, bool clear_checking) {
  runtime_._scan_blocked.erase(info_hash);
  runtime_._scan_warned.erase(info_hash);
  auto_paused_.erase(info_hash);
  expired_.erase(info_hash);
  resume_after_.erase(info_hash);
  stop_watchdog(info_hash);
  if (clear_checking) {
    in_flight_.erase(info_hash);
    runtime_._scan_running.erase(info_hash);
  }
}

void VirusTotalChecks::on_user_resume(const std::string& info_hash) {
  // A user resume lifts the blocked and warned marks, so the scan leaves no hold of its own on the
  // torrent.
  _clear_virustotal_hold_flags(info_hash, false);
  save(info_hash);
}

bool VirusTotalChecks::on_torrent_completed(const std::string& info_hash, const std::string& display_name) {
  // A running check counts as handled: true is returned and no second notice is sent.
  if (_is_virustotal_checking(info_hash)) return true;
  if (!_scan_torrent_with_virustotal(info_hash, display_name, false)) return false;
  const std::string name = trim(display_name).empty() ? info_hash : trim(display_name);
  notify(text("vt_notice_auto_started", name));
  return true;
}

bool VirusTotalChecks::_scan_torrent_with_virustotal(const std::string& info_hash, const std::string& display_name,
                                                     bool manual) {
  if (trim(info_hash).empty()) return false;
  // Automatic checks need security.scan_new_files set to true; manual ones ignore it.
  if (!manual && !config_switch(config_, "security", "scan_new_files")) return false;
  const std::optional<std::string> file = files_.largest_file(info_hash);
  // Only manual checks explain why they did not start; automatic ones fail silently.
  if (!file || trim(*file).empty()) {
    if (manual) notify(text("vt_notice_no_files"));
    return false;
  }
  if (!QFileInfo(qs(*file)).isFile()) {
    if (manual) notify(text("vt_notice_file_missing"));
    return false;
  }
  return _start_virustotal_scan_for_file(info_hash, *file, display_name, manual);
}

bool VirusTotalChecks::_start_virustotal_scan_for_file(const std::string& info_hash, const std::string& file_path,
                                                       const std::string& display_name, bool manual) {
  if (!QFileInfo(qs(file_path)).isFile()) return false;
  // Only one check per torrent can run at a time.
  if (in_flight_.count(info_hash) != 0) {
    if (manual) notify(text("vt_notice_already_running"));
    return false;
  }
  const std::string key = config_text(config_, "security", "virustotal_api_key");
  if (key.empty()) {
    if (manual) notify(text("vt_notice_no_key"));
    return false;
  }
  const bool upload = config_switch(config_, "security", "virustotal_upload_on_unknown");
  std::string base = config_text(config_, "security", "virustotal_api_base");
  // A blank base falls back to DEFAULT_VIRUSTOTAL_API_BASE.
  if (base.empty()) base = std::string(DEFAULT_VIRUSTOTAL_API_BASE);

  // The marks are set before the thread starts, so its finish or timeout always finds them.
  in_flight_.insert(info_hash);
  // Any older watchdog is dropped, so a torrent has at most one timer.
  stop_watchdog(info_hash);
  auto timer = std::make_unique<QTimer>();
  timer->setSingleShot(true);
  connect(timer.get(), &QTimer::timeout, this, [this, info_hash] { _on_virustotal_scan_timeout(info_hash); });
  timer->start(watchdog_);
  timers_[info_hash] = std::move(timer);
  runtime_._scan_running.insert(info_hash);
  runtime_._scan_blocked.erase(info_hash);
  runtime_._scan_warned.erase(info_hash);
  expired_.erase(info_hash);

  // A torrent already held by the user or the queue is not paused here and is not resumed
  // afterwards.
  const bool held = runtime_.holds.is_paused_user(info_hash) || runtime_.holds.is_stopped_user(info_hash) ||
                    runtime_.holds.is_paused_queue(info_hash);
  if (!held) {
    pause_in_engine(info_hash);
    auto_paused_.insert(info_hash);
    resume_after_[info_hash] = true;
  } else {
    resume_after_[info_hash] = false;
  }
  save(info_hash);
  log_line("VT scan start: hash=" + info_hash + " timeout=" +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(watchdog_).count()) +
           "s manual=" + flag(manual) + " autopause=" + flag(!held) + " upload_on_unknown=" + flag(upload) +
           " file=" + file_path);

  // The result stays empty until the thread fills it in.
  ScanReport report{file_path, info_hash, display_name, manual, {}};
  const ScanTimings timings = timings_;
  // The thread checks through the QPointer that this object still exists before it queues the
  // report.
  QPointer<VirusTotalChecks> self(this);
  // Everything is captured by value; the copied stopping_ pointer keeps the stop flag alive for
  // the thread.
  QThread* thread = QThread::create([self, report, key, upload, base, timings, stop = stopping_]() mutable {
    // The key stays inside this thread and the scanner's requests.
    report.result = VirusTotalScanner(base, timings, stop.get()).scan(report.file_path, key, upload);
    if (self) QMetaObject::invokeMethod(self, "_on_virustotal_scan_finished", Qt::QueuedConnection,
                                        Q_ARG(qm::ScanReport, report));
  });
  thread->setObjectName(QStringLiteral("VirusTotalScan"));
  // workers_ owns the thread until it finishes; the finished handler then hands it to deleteLater.
  workers_[thread] = std::unique_ptr<QThread>(thread);
  connect(thread, &QThread::finished, this, [this, thread] {
    if (const auto it = workers_.find(thread); it != workers_.end()) {
      it->second.release()->deleteLater();
      workers_.erase(it);
    }
  });
  thread->start();
  emit changed();
  return true;
}

void VirusTotalChecks::_on_virustotal_scan_timeout(const std::string& info_hash) {
  stop_watchdog(info_hash);
  // A timeout arriving after the marks were dropped does nothing.
  if (in_flight_.count(info_hash) == 0 && runtime_._scan_running.count(info_hash) == 0) return;
  // expired_ lets the late report of this check be recognised and ignored.
  expired_.insert(info_hash);
  in_flight_.erase(info_hash);
  runtime_._scan_running.erase(info_hash);
  const bool was_auto = auto_paused_.erase(info_hash) != 0;
  bool resumed = false;
  // Only a torrent this object paused is resumed, and not if a scan has blocked it.
  if (was_auto && runtime_._scan_blocked.count(info_hash) == 0) {
    resume_in_engine(info_hash);
    resumed = true;
  }
  resume_after_.erase(info_hash);
  save(info_hash);
  notify(text("vt_notice_timeout"));
  log_line("VT scan timeout: hash=" + info_hash + " resumed=" + flag(resumed));
  emit changed();
}

void VirusTotalChecks::_on_virustotal_scan_finished(const qm::ScanReport& report) {
  const std::string& h = report.info_hash;
  stop_watchdog(h);
  // The late report is dropped once and expired_ is cleared, so the report of a later check
  // counts.
  if (expired_.count(h) != 0) {
    log_line("VT scan late-finish ignored after timeout: hash=" + h);
    expired_.erase(h);
    return;
  }
  if (in_flight_.count(h) == 0) return;  // its marks were dropped meanwhile
  bool resume = false;
  // With no entry, the torrent is not resumed.
  if (const auto it = resume_after_.find(h); it != resume_after_.end()) {
    resume = it->second;
    resume_after_.erase(it);
  }
  in_flight_.erase(h);
  runtime_._scan_running.erase(h);
  auto_paused_.erase(h);

  const ScanResult& r = report.result;
  const ScanVerdict verdict = _classify_virustotal_result(r.status, r.malicious, r.suspicious);
  bool resumed = false;
  if (verdict.level == "danger") {
    // Danger pauses the torrent even when it was already held, and the resume flag is ignored.
    pause_in_engine(h);
    runtime_._scan_blocked.insert(h);
    runtime_._scan_warned.erase(h);
    save(h);
  } else {
    runtime_._scan_blocked.erase(h);
    // A warning still resumes the torrent when this object paused it.
    if (verdict.level == "warning") runtime_._scan_warned.insert(h);
    else runtime_._scan_warned.erase(h);
    if (resume) {
      resume_in_engine(h);
      resumed = true;
    }
    save(h);
  }
  // The name falls back to the hash, and then to a generic text.
  std::string name = trim(report.display_name);
  if (name.empty()) name = h;
  if (name.empty()) name = text("vt_notice_file");
  // Only a danger verdict is sent as a threat notice.
  notify(scan_result_notice(r, verdict, name, resumed, language()),
         verdict.level == "danger");
  log_line("VT scan finished: hash=" + h + " status=" + r.status + " level=" + verdict.level +
           " det=" + std::to_string(verdict.detections) + " mal=" + std::to_string(r.malicious) +
           " susp=" + std::to_string(r.suspicious) + " engines=" + std::to_string(r.engines_total) +
           " resumed=" + flag(resumed));
  emit changed();
}

}  // namespace qm
