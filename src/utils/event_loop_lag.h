#pragma once
// Watches how long the thread's event loop is held by one piece of work: a
// fine timer should fire every few milliseconds, and the time it comes late
// is the time the loop was busy elsewhere. Holds at or above the threshold
// are reported; the benchmarks read them from the log to judge each phase of
// a session (restore, ticks and saves, quit) against the refresh period.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace qm {

class EventLoopLagProbe final : public QObject {
  Q_OBJECT

 public:
  explicit EventLoopLagProbe(int threshold_ms = 20, QObject* parent = nullptr);

  // The longest hold seen so far, in milliseconds.
  [[nodiscard]] qint64 longest_ms() const { return longest_ms_; }

 signals:
  void held(qint64 ms);

 private:
  void beat();

  static constexpr int INTERVAL_MS = 5;
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 threshold_ms_;
  qint64 longest_ms_ = 0;
};

}  // namespace qm
