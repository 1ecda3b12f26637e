#pragma once
// The local statistics in `user_stats`: bytes downloaded and uploaded,
// torrents completed and created, today and in total. The day rolls over
// (the four day counters go to 0) before every change and every save. Each
// change goes into the configuration document; the document is saved at
// most every 8 seconds unless forced. Window thread only.
#include "session/notifications/local_clock.h"
#include "utils/json.h"

#include <QDateTime>

#include <cstdint>
#include <string>

namespace qm {

class WindowSettings;

struct UserStats {
  std::string day;  // local date, yyyy-MM-dd
  std::int64_t download_bytes_today = 0;
  std::int64_t upload_bytes_today = 0;
  std::int64_t download_bytes_total = 0;
  std::int64_t upload_bytes_total = 0;
  std::int64_t completed_today = 0;
  std::int64_t completed_total = 0;
  std::int64_t created_today = 0;
  std::int64_t created_total = 0;

  bool operator==(const UserStats&) const = default;
};

class LocalStatistics final {
 public:
  static constexpr qint64 SAVE_INTERVAL_MS = 8000;

  // `config` is saved through `writer`; both and `clock` must outlive this.
  LocalStatistics(Json& config, WindowSettings& writer, const LocalClock& clock);

  // Reads `user_stats` (anything of the wrong shape reads as zeros) and rolls the day.
  void load();
  void add_traffic(double downloaded, double uploaded);
  void increment_completed();
  void increment_created();
  // Everything to 0, the day to today, saved at once.
  void reset();
  // Puts the statistics into the document and saves it now.
  void save_now();

  [[nodiscard]] const UserStats& stats() const { return stats_; }

 private:
  void roll_day();
  void changed(bool force);

  Json& config_;
  WindowSettings& writer_;
  const LocalClock& clock_;
  UserStats stats_;
  double download_fraction_ = 0.0;  // bytes below one whole byte carried to the next add
  double upload_fraction_ = 0.0;
  QDateTime last_save_;
};

}  // namespace qm
