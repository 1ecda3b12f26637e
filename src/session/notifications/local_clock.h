#pragma once
// The local wall clock, injected where dates matter (the notification times,
// the day of the local statistics, the telemetry dates) so that tests can
// move it across midnight.
#include <QDateTime>

namespace qm {

class LocalClock {
 public:
  virtual ~LocalClock() = default;
  [[nodiscard]] virtual QDateTime now() const = 0;

 protected:
  LocalClock() = default;
  LocalClock(const LocalClock&) = default;
  LocalClock& operator=(const LocalClock&) = default;
};

class SystemClock final : public LocalClock {
 public:
  [[nodiscard]] QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace qm
