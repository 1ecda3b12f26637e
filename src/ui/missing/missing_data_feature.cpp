/*
 * Builds the missing-data parts and connects them: probe, marks and recheck tracker feed the
 * detection step and the banner rules. The banner step recounts the data-missing torrents from
 * each tick's snapshot and shows the settled recheck results as notices. The three banner buttons
 * call `start_all`, `remove_all` and `find_data`. Each of these runs the banner rules with the
 * current time, reports errors or results through the notices service, and asks for an immediate
 * tick.
 */
#include "ui/missing/missing_data_feature.h"

#include "session/list_runtime_state.h"
#include "session/locations/save_paths.h"
#include "session/persistence/session_persistence.h"
#include "session/persistence/session_restorer.h"
#include "session/user_notices.h"
#include "session/window_settings.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace qm {

MissingBannerWidget::MissingBannerWidget(const std::string& language, QWidget* parent)
    : QFrame(parent), language_(language) {
  setObjectName(QStringLiteral("missingBanner"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(8);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("noticeText"));
  text_->setWordWrap(true);
  layout->addWidget(text_, 1);
  start_ = new QPushButton(qs(t_in(language_, "import_missing_banner_resume_button")), this);
  find_ = new QPushButton(qs(t_in(language_, "missing_banner_find_button")), this);
  remove_ = new QPushButton(qs(t_in(language_, "import_missing_banner_remove_button")), this);
  start_->setObjectName(QStringLiteral("primaryButton"));
  find_->setObjectName(QStringLiteral("secondaryButton"));
  remove_->setObjectName(QStringLiteral("secondaryButton"));
  for (QPushButton* button : {start_, find_, remove_}) {
    button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(button);
  }
  connect(start_, &QPushButton::clicked, this, &MissingBannerWidget::start_clicked);
  connect(remove_, &QPushButton::clicked, this, &MissingBannerWidget::remove_clicked);
  connect(find_, &QPushButton::clicked, this, &MissingBannerWidget::find_clicked);
  hide();
}

void MissingBannerWidget::show_count(int count) {
  // The text is reset only when the count changes or the visibility disagrees with it. At start,
  // `shown_count_` is 0 and the banner is hidden, so a count of 0 returns at once.
  if (count == shown_count_ && isVisible() == (count > 0)) return;
  shown_count_ = count;
  if (count <= 0) {
    hide();
    return;
  }
  text_->setText(qs(t_in(language_, "import_missing_banner_text", {{"count", std::to_string(count)}})));
  show();
}

// `isHidden` is true only after an explicit hide, so the text is returned while the banner is
// shown by `show_count` even if its window is not yet visible.
QString MissingBannerWidget::text() const { return isVisible() || !isHidden() ? text_->text() : QString(); }

// After the drawing: the banner's count and the notices of settled rechecks.
class MissingDataFeature::BannerStep final : public TickStep {
 public:
  explicit BannerStep(MissingDataFeature& feature) : feature_(feature) {}
  [[nodiscard]] std::string_view name() const override { return "missing_banner"; }
  void run(TickState& state) override {
    // The count is computed even before `place_banner` has created a banner, and settled results
    // are reported either way.
    const auto& counted = feature_.rules_.count(state.snapshot);
    if (feature_.banner_ != nullptr) feature_.banner_->show_count(static_cast<int>(counted.size()));
    feature_.show_settled();
  }

 private:
  MissingDataFeature& feature_;
};

// Members are built in declaration order, and each later part receives references to earlier ones,
// so the header must declare dependencies before their users.
MissingDataFeature::MissingDataFeature(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      probe_(services_.runtime, services_.engines),
      marks_(services_.runtime, services_.session),
      tracker_(services_.runtime, services_.engines),
      hold_exceptions_(tracker_, services_.runtime),
      recheck_step_(tracker_),
      detection_(services_.runtime, services_.engines, probe_, marks_, tracker_, services_.session),
      rules_(services_.runtime, services_.engines, probe_, marks_, tracker_, detection_, services_.session,
             RelinkFolders{default_save_path(), configured_save_path(services_.config)}),
      banner_step_(std::make_unique<BannerStep>(*this)) {
  // The detection step's file check interval comes from the config at construction only.
  detection_.set_file_check_interval(read_file_check_interval_sec(services_.config));
}

MissingDataFeature::~MissingDataFeature() = default;

void MissingDataFeature::add_recheck_pass(RefreshTick& tick) { tick.add_step(RefreshTick::Phase::queue, recheck_step_); }

void MissingDataFeature::add_detection(RefreshTick& tick) { tick.add_step(RefreshTick::Phase::table, detection_); }

void MissingDataFeature::add_banner(RefreshTick& tick) { tick.add_step(RefreshTick::Phase::library, *banner_step_); }

void MissingDataFeature::place_banner(QVBoxLayout* layout, int index, QWidget* parent) {
  // The banner is owned by `parent` through Qt; this object keeps only a pointer to it.
  banner_ = new MissingBannerWidget(services_.language, parent);
  layout->insertWidget(index, banner_);
  connect(banner_, &MissingBannerWidget::start_clicked, this, [this] { start_all(); });
  connect(banner_, &MissingBannerWidget::remove_clicked, this, [this] { remove_all(); });
  connect(banner_, &MissingBannerWidget::find_clicked, this, [this] { find_data(); });
}

// The window's clock: the tick's times come from it as well.
double MissingDataFeature::now() const {
  // Seconds since the epoch, as a double with fractions.
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void MissingDataFeature::show_errors(const BannerOutcome& outcome) {
  if (outcome.errors.empty()) return;
  std::string text = outcome.errors.front();
  // Only the first error is shown, with the total appended: three errors give "first error (3)".
  if (outcome.errors.size() > 1) text += " (" + std::to_string(outcome.errors.size()) + ")";
  services_.notices.show_notice(t_in(services_.language, "dialog_error") + ": " + text);
}

void MissingDataFeature::start_all() {
  show_errors(rules_.start_all(now()));
  // A tick is requested even when errors occurred.
  emit refresh_wanted();
}

void MissingDataFeature::remove_all() {
  const BannerOutcome outcome = rules_.remove_all(now());
  // Pins are saved only when the rules report a change to them, before any error is shown.
  if (outcome.pins_changed) services_.settings.save_pins(services_.runtime.holds);
  show_errors(outcome);
  emit refresh_wanted();
}

void MissingDataFeature::find_data() {
  // The count is read before `find_data` runs, and the notice reports found out of that count, for
  // example 2 of 5.
  const int count = static_cast<int>(rules_.counted().size());
  const BannerOutcome outcome = rules_.find_data(now());
  services_.notices.show_notice(t_in(services_.language, "missing_find_result",
                                  {{"done", std::to_string(outcome.found)}, {"count", std::to_string(count)}}));
  emit refresh_wanted();
}

void MissingDataFeature::show_settled() {
  // `take_settled` hands over each result once, and every result except `gone` produces one
  // notice.
  for (const RecheckTracker::Settled& settled : tracker_.take_settled()) {
    const TorrentStatus* status = services_.runtime._status_by_hash.find(settled.info_hash);
    // The name falls back to the hash when the torrent has no status. With both a session and a
    // status, the session resolves the display name.
    std::string name = status != nullptr ? status->name : settled.info_hash;
    if (services_.session != nullptr && status != nullptr) {
      name = services_.session->_resolve_display_name(status->name, settled.info_hash);
    }
    TextArgs args{{"name", name}};
    std::string key;
    switch (settled.result) {
      case RecheckResult::complete: key = "recheck_result_complete"; break;
      case RecheckResult::partial:
        key = "recheck_result_partial";
        args.push_back({"value", std::to_string(static_cast<int>(
                                       std::floor((status != nullptr ? status->progress : 0.0) * 100.0)))});
        break;
      case RecheckResult::missing: key = "recheck_result_missing"; break;
      case RecheckResult::gave_up: key = "recheck_result_gave_up"; break;
      case RecheckResult::timed_out: key = "recheck_result_timed_out"; break;
      // `continue` skips the notice for this result and moves on to the next one.
      case RecheckResult::gone: continue;
    }
    services_.notices.show_notice(t_in(services_.language, key, args));
  }
}

}  // namespace qm
