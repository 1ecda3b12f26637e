#pragma once
// The window's missing-data feature: the probe, the marks, the recheck
// tracker, their tick steps and the banner that offers to start, drop or
// find the data of torrents whose data is gone. The window creates it once,
// adds its steps where they belong in the tick and gives the holds step its
// exceptions; the banner sits under the Active page's notice banner.
#include "session/missing/missing_banner_rules.h"
#include "session/missing/missing_data_steps.h"
#include "session/missing/missing_marks.h"
#include "session/missing/missing_probe.h"
#include "session/missing/recheck_tracker.h"
#include "session/refresh_tick.h"

#include <QFrame>
#include <QObject>

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm {

class SessionPersistence;
class UserNotices;
class WindowSettings;
struct ListRuntimeState;

// The banner: a count text and three buttons; it only shows and forwards.
class MissingBannerWidget final : public QFrame {
  Q_OBJECT

 public:
  MissingBannerWidget(const std::string& language, QWidget* parent = nullptr);
  // Shows the count; 0 hides the banner.
  void show_count(int count);
  [[nodiscard]] QString text() const;
  [[nodiscard]] QPushButton* start_button() const { return start_; }
  [[nodiscard]] QPushButton* remove_button() const { return remove_; }
  [[nodiscard]] QPushButton* find_button() const { return find_; }

 signals:
  void start_clicked();
  void remove_clicked();
  void find_clicked();

 private:
  std::string language_;
  QLabel* text_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* find_ = nullptr;
  int shown_count_ = 0;
};

class MissingDataFeature final : public QObject {
  Q_OBJECT

 public:
  struct Services {
    const EngineSource& engines;
    ListRuntimeState& runtime;
    SessionPersistence* session;  // may be null
    WindowSettings& settings;
    const Json& config;
    std::string language;
    UserNotices& notices;
  };
  MissingDataFeature(Services services, QObject* parent = nullptr);
  ~MissingDataFeature() override;

  // The steps in tick order: the recheck pass after the statuses are
  // indexed, the detection before the holds, the banner after the drawing.
  void add_recheck_pass(RefreshTick& tick);
  void add_detection(RefreshTick& tick);
  [[nodiscard]] HoldExceptions& hold_exceptions() { return hold_exceptions_; }
  void add_banner(RefreshTick& tick);
  // Puts the banner into `layout` at `index`.
  void place_banner(QVBoxLayout* layout, int index, QWidget* parent);

  [[nodiscard]] MissingBannerWidget* banner() const { return banner_; }
  [[nodiscard]] RecheckTracker& tracker() { return tracker_; }
  [[nodiscard]] MissingFileProbe& probe() { return probe_; }
  [[nodiscard]] MissingDataBanner& banner_rules() { return rules_; }
  [[nodiscard]] MissingDetectionStep& detection() { return detection_; }

  // The buttons' work (also what the tests call).
  void start_all();
  void remove_all();
  void find_data();

 signals:
  // A button changed holds or marks: the window runs a tick now.
  void refresh_wanted();

 private:
  class BannerStep;
  void show_errors(const BannerOutcome& outcome);
  void show_settled();
  [[nodiscard]] double now() const;

  Services services_;
  MissingFileProbe probe_;
  MissingMarks marks_;
  RecheckTracker tracker_;
  RecheckHolds hold_exceptions_;
  RecheckPassStep recheck_step_;
  MissingDetectionStep detection_;
  MissingDataBanner rules_;
  std::unique_ptr<BannerStep> banner_step_;
  MissingBannerWidget* banner_ = nullptr;
};

}  // namespace qm
