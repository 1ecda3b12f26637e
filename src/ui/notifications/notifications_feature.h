#pragma once
// The window's notifications: the entry point (NotificationCenter) with the
// completion sound, the Notifications page with its search and filters, the
// unread badge of its menu entry, and tray balloons. It registers its page
// in the window's page registry and shows only what the center holds.
#include "session/list/torrent_drawing_state.h"
#include "session/notifications/notification_center.h"
#include "utils/json.h"

#include <QObject>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;
class QWidget;

namespace qm {

class MainWindow;
class MediaSoundPlayer;
class NotificationsModel;
class PageRegistry;
class StateStore;
class TelemetryService;

class NotificationsFeature final : public QObject, public NotificationDisplay {
  Q_OBJECT

 public:
  static constexpr const char* PAGE = "notifications";
  static constexpr int BALLOON_MS = 7000;

  // Registers the page; `store` may be null. The window outlives the feature.
  NotificationsFeature(MainWindow& window, PageRegistry& pages, const Json& config, StateStore* store,
                       const std::string& language);
  ~NotificationsFeature() override;

  // Loads the stored list and shows the badge (once the menu exists).
  void start();
  [[nodiscard]] NotificationCenter& center() { return *center_; }
  // A download completed (the list's completion detection): the notice
  // unless the completion came from a recheck.
  void torrent_completed(const TorrentCompletion& completion);
  // Replaces the sound player (tests count the requests).
  void set_sound_player(SoundPlayer* player);

  [[nodiscard]] bool notifications_page_showing() const override;
  bool show_balloon(const std::string& title, const std::string& message) override;

  [[nodiscard]] QTableView* table() const { return table_; }
  [[nodiscard]] QLabel* empty_label() const { return empty_; }
  [[nodiscard]] int balloons_shown() const { return balloons_; }

 private:
  QWidget* build_page();
  void refresh_page();
  void update_badge();
  void page_changed();

  MainWindow& window_;
  PageRegistry& pages_;
  const Json& config_;
  std::string language_;
  SystemClock clock_;
  // Forwards to the player in use, so the center can keep one reference.
  class SoundSwitch;
  std::unique_ptr<SoundSwitch> sound_;
  MediaSoundPlayer* media_ = nullptr;
  std::unique_ptr<NotificationCenter> center_;
  QWidget* page_ = nullptr;
  NotificationsModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* empty_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* source_ = nullptr;
  QComboBox* type_ = nullptr;
  QStackedWidget* body_ = nullptr;
  int balloons_ = 0;
};

}  // namespace qm
