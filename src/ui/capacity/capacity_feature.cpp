/*
 * Connects the capacity pieces to the main window. The constructor builds the torrent cap and
 * hands it to the window's opener, inserts the maintenance and load steps into the window's
 * refresh tick, applies the load profile once, and arms the disk cache reset timer. The object
 * itself acts as the cap's limit notice, which shows a warning box, and as the load profile's
 * timer access, which reads and sets the window's refresh and session timer intervals. The
 * destructor takes the cap back out of the opener, so the opener holds no pointer to a cap that no
 * longer exists.
 */
#include "ui/capacity/capacity_feature.h"

#include "session/targets/torrent_opener.h"
#include "ui/window/main_window.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QDateTime>
#include <QMessageBox>
#include <QTimer>

namespace qm {

namespace {

// Wall-clock seconds with millisecond precision, for example 1500 ms since the epoch gives 1.5;
// this is the time passed to every load and maintenance call here.
double now_sec() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

constexpr int FIRST_RESET_DELAY_MS = 1500;

}  // namespace

// Members are built in declaration order, so `load_` exists before `load_step_`, and `trim_`
// exists before `maintenance_`, which exists before `maintenance_step_`; reordering the member
// declarations would hand out references to unbuilt objects.
CapacityFeature::CapacityFeature(MainWindow& window, QTimer& refresh, QTimer& session,
                                 std::unique_ptr<CapacityProbe> capacity)
    : QObject(&window),
      window_(window),
      refresh_(refresh),
      session_(session),
      capacity_(std::move(capacity)),
      load_(static_cast<LoadTimers&>(*this)),
      load_step_(load_),
      maintenance_(window.engine_host(), trim_),
      maintenance_step_(maintenance_) {
  cap_ = std::make_unique<TorrentCap>(window.config(), window.runtime(), window.engine_host(),
                                      window.session_persistence(), *capacity_,
                                      static_cast<TorrentLimitNotice&>(*this));
  window.opener().set_torrent_cap(cap_.get());
  // The maintenance sees the fresh snapshot; the profile sees the count once sorted.
  window.tick().insert_step_after("sort", RefreshTick::Phase::snapshot, maintenance_step_);
  window.tick().insert_step_after("cache_maintenance", RefreshTick::Phase::snapshot, load_step_);
  (void)load_._apply_adaptive_load_profile(0, now_sec(), true);
  _configure_disk_cache_reset_timer();
}

CapacityFeature::~CapacityFeature() { window_.opener().set_torrent_cap(nullptr); }

void CapacityFeature::_configure_disk_cache_reset_timer() {
  // A period of zero or less turns the periodic reset off; the timer object is created only once
  // and reused on every later reconfiguration.
  const int period_ms = maintenance_.configure(read_disk_cache_reset_interval_sec(window_.config()), now_sec());
  if (cache_timer_ == nullptr) {
    cache_timer_ = new QTimer(this);
    connect(cache_timer_, &QTimer::timeout, this,
            [this] { (void)maintenance_._on_disk_cache_reset_timer(now_sec()); });
  }
  if (period_ms <= 0) {
    cache_timer_->stop();
    return;
  }
  cache_timer_->start(period_ms);
  // If no reset has happened yet, one early reset runs 1.5 s later, and this is scheduled at most
  // once per object; it runs only if the periodic timer is still active then, so `stop_timers` or
  // a zero period in the meantime skips it.
  if (!first_reset_scheduled_ && !maintenance_.last_reset()) {
    first_reset_scheduled_ = true;
    QTimer::singleShot(FIRST_RESET_DELAY_MS, this, [this] {
      if (cache_timer_->isActive()) (void)maintenance_._on_disk_cache_reset_timer(now_sec());
    });
  }
}

void CapacityFeature::stop_timers() {
  if (cache_timer_ != nullptr) cache_timer_->stop();
}

void CapacityFeature::torrent_limit_reached(const std::string& text, const std::string& raise_hint) {
  // The count and the joined texts are kept for `limit_notices` and `last_limit_text` before the
  // box is shown.
  ++notices_;
  last_text_ = text + "\n" + raise_hint;
  const std::string language = get_language(window_.config());
  auto* box = new QMessageBox(QMessageBox::Warning, qs(t_in(language, "dialog_error")), qs(text), QMessageBox::Ok,
                              &window_);
  box->setObjectName("torrent_limit_box");
  box->setInformativeText(qs(raise_hint + "\n\n" + t_in(language, "torrent_limit_nothing_added")));
  // The box is non-blocking and owned by the window, and it deletes itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  window_._attach_dialog(box);
  box->open();
}

// These four accessors forward to the window's timers, so the load profile changes their intervals
// in place.
int CapacityFeature::refresh_interval_ms() const { return refresh_.interval(); }
void CapacityFeature::set_refresh_interval_ms(int ms) { refresh_.setInterval(ms); }
int CapacityFeature::session_interval_ms() const { return session_.interval(); }
void CapacityFeature::set_session_interval_ms(int ms) { session_.setInterval(ms); }

}  // namespace qm
