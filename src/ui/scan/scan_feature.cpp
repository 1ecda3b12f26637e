/*
 * Builds the window's scanning part: it finds a torrent's main file on disk, runs VirusTotal
 * checks on completion or on request, and installs the trusted-sources judge into the add flows.
 * ContentPaths is created only when saved paths exist, so without them largest_file always yields
 * nothing. The constructor redraws the window on each change of the checks and passes each
 * completed torrent to them. It registers itself as the scan starter when list actions are found
 * among the window's children, and schedules the first trusted-sources refresh.
 */
#include "ui/scan/scan_feature.h"

#include "platform/desktop_shell.h"
#include "session/add/add_flows.h"
#include "session/locations/content_paths.h"
#include "session/notifications/notification_center.h"
#include "session/trust/trusted_sources.h"
#include "session/window_services.h"
#include "ui/actions/torrent_list_actions.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/window/main_window.h"
#include "utils/app_log.h"
#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

#include <QTimer>

namespace qm {

namespace {

// An absent, non-string or blank setting falls back to the default URL; the value is trimmed
// before the test, so one made only of spaces counts as blank.
std::string trusted_sources_url(const Json& config) {
  const Json* value = find_dotted(config, "security.trusted_sources_url");
  const std::string url = value != nullptr && value->is_string() ? trim(value->get<std::string>()) : std::string();
  return url.empty() ? default_trusted_sources_url() : url;
}

// A non-empty string is used as given; anything else gives the fixed fallback.
std::string app_version(const Json& config) {
  const Json* value = find_dotted(config, "app_version");
  return value != nullptr && value->is_string() && !value->get<std::string>().empty() ? value->get<std::string>()
                                                                                       : "0.1.5";
}

}  // namespace

ScanFeature::ScanFeature(MainWindow& window, WindowServices& services, AddTorrentFlows& flows)
    : QObject(&window), window_(window), shell_(std::make_unique<SystemDesktopShell>()), notices_(window.notification_center()) {
  if (services.saved_paths) {
    content_ = std::make_unique<ContentPaths>(*services.engines, services.runtime, *services.saved_paths,
                                              services.config, *shell_);
  }
  checks_ = std::make_unique<VirusTotalChecks>(services.config, services.runtime, *services.engines,
                                               services.session.get(), *this, notices_);
  connect(checks_.get(), &VirusTotalChecks::changed, this, [this] { window_.refresh(); });
  connect(window.list_panel(), &TorrentListPanel::torrent_completed, this,
          [this](const TorrentCompletion& completion) {
            // A recheck that finds the data whole is a completion too: the data may be new.
            (void)checks_->on_torrent_completed(completion.info_hash, completion.display_name);
          });
  // Without list actions among the window's children, the row menu gets no scan starter.
  if (auto* actions = window.findChild<TorrentListActions*>()) actions->set_scan_starter(this);

  auto judge = std::make_unique<TrustedSources>(
      TrustedSources::Options{trusted_sources_url(services.config), app_version(services.config)});
  // The raw pointer is taken before the move hands ownership to the add flows, so trusted_ is
  // valid only while the flows keep the judge.
  trusted_ = judge.get();
  flows.set_trust_judge(std::move(judge));
  // The timer is tied to this object, so the first refresh is dropped if this object is destroyed
  // before it fires.
  QTimer::singleShot(TRUSTED_SOURCES_FIRST_REFRESH, this, [this] { trusted_->_refresh_trusted_sources_cache_async(true); });
}

ScanFeature::~ScanFeature() = default;

std::optional<std::string> ScanFeature::largest_file(const std::string& info_hash) {
  if (!content_) return std::nullopt;
  // No primary file gives nullopt, but a picked file whose path does not resolve gives an empty
  // string instead.
  const std::optional<std::string> relative = content_->pick_primary_file(info_hash);
  if (!relative) return std::nullopt;
  return content_->resolve_file_path(*relative, info_hash).value_or(std::string());
}

bool ScanFeature::start_manual_scan(const std::string& info_hash, const std::string& display_name) {
  // A refused start returns false at once and sends no notice.
  if (!checks_->_scan_torrent_with_virustotal(info_hash, display_name, true)) return false;
  const std::string language = get_language(window_.config());
  // The notice texts use the language read from the config at this call.
  notices_.notify(Notice{t_in(language, "vt_notice_title"), t_in(language, "vt_notice_manual_started"), false, false,
                         "general"});
  return true;
}

}  // namespace qm
