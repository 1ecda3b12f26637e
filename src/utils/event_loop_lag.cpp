/*
 * Measures event-loop stalls with a precise 5 ms timer: the lateness of each beat is the time the
 * loop was busy. Holds at or above the threshold update the maximum and are signalled.
 */
#include "utils/event_loop_lag.h"

#include <algorithm>

namespace qm {

EventLoopLagProbe::EventLoopLagProbe(int threshold_ms, QObject* parent)
    : QObject(parent), threshold_ms_(std::max(1, threshold_ms)) {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(INTERVAL_MS);
  connect(&timer_, &QTimer::timeout, this, &EventLoopLagProbe::beat);
  clock_.start();
  timer_.start();
}

void EventLoopLagProbe::beat() {
  const qint64 late = clock_.restart() - INTERVAL_MS;
  if (late < threshold_ms_) return;
  longest_ms_ = std::max(longest_ms_, late);
  emit held(late);
}

}  // namespace qm
