#pragma once
// The adaptive load profile: with many torrents the window refreshes and
// saves less often, scans for missing files less often and restyles the
// selection less often, so that a large library does not keep the window
// thread busy.
#include "session/refresh_tick.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct AdaptiveLoadProfile {
  std::string_view name;
  int refresh_ms = 0;
  int session_ms = 0;
  double missing_scan_sec = 0.0;
  double row_sync_sec = 0.0;
};

inline constexpr std::size_t MEDIUM_LOAD_TORRENTS = 200;
inline constexpr std::size_t HIGH_LOAD_TORRENTS = 400;
inline constexpr int MIN_REFRESH_MS = 800;
inline constexpr int MIN_SESSION_SAVE_MS = 8000;
inline constexpr double ADAPTIVE_EVALUATION_SEC = 8.0;

// normal below 200 torrents, medium from 200, high from 400.
[[nodiscard]] const AdaptiveLoadProfile& _adaptive_profile_for_count(std::size_t torrents);

// The window's two timers the profile sets.
class LoadTimers {
 public:
  virtual ~LoadTimers() = default;
  [[nodiscard]] virtual int refresh_interval_ms() const = 0;
  virtual void set_refresh_interval_ms(int ms) = 0;
  [[nodiscard]] virtual int session_interval_ms() const = 0;
  virtual void set_session_interval_ms(int ms) = 0;

 protected:
  LoadTimers() = default;
  LoadTimers(const LoadTimers&) = default;
  LoadTimers& operator=(const LoadTimers&) = default;
};

class AdaptiveLoad final {
 public:
  explicit AdaptiveLoad(LoadTimers& timers) : timers_(timers) {}

  // Evaluates at most once per 8 s unless forced; sets each timer only when
  // its interval differs. True when the profile changed (or was forced).
  bool _apply_adaptive_load_profile(std::size_t torrents, double now, bool force = false);

  [[nodiscard]] std::string_view name() const { return profile_->name; }
  [[nodiscard]] double missing_scan_sec() const;
  [[nodiscard]] double row_sync_sec() const;

 private:
  LoadTimers& timers_;
  const AdaptiveLoadProfile* profile_ = &_adaptive_profile_for_count(0);
  std::optional<double> last_evaluation_;
};

// The tick's look at the torrent count (the snapshot without the torrents
// still waiting in an add dialog).
class AdaptiveLoadStep final : public TickStep {
 public:
  explicit AdaptiveLoadStep(AdaptiveLoad& load) : load_(load) {}
  [[nodiscard]] std::string_view name() const override { return "load_profile"; }
  void run(TickState& state) override { (void)load_._apply_adaptive_load_profile(state.snapshot.size(), state.now); }

 private:
  AdaptiveLoad& load_;
};

}  // namespace qm
