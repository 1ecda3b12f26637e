/*
 * Runs a session restore in steps. start begins the restore and restores one batch at once; after
 * that, a single-shot timer with zero interval calls step again on each later turn of the event
 * loop, until the session reports no more batches. first_ lets first_batch_restored fire at most
 * once per start. finished ends each run, including one that failed and was logged.
 */
#include "session/persistence/restore_runner.h"

#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"

#include <exception>
#include <string>

namespace qm {

RestoreRunner::RestoreRunner(SessionPersistence& session, QObject* parent) : QObject(parent), session_(session) {
  next_.setSingleShot(true);
  next_.setInterval(0);
  connect(&next_, &QTimer::timeout, this, [this] { step(); });
}

void RestoreRunner::start() {
  // A step still pending from an earlier run is cancelled before this run resets first_.
  next_.stop();
  first_ = true;
  try {
    session_._begin_session_restore();
  } catch (const std::exception& e) {
    log_line(std::string("Session restore failed: ") + e.what());
    emit finished();
    return;
  }
  step();
}

void RestoreRunner::finish_now() {
  next_.stop();
  try {
    while (session_._continue_session_restore()) {
    }
  } catch (const std::exception& e) {
    log_line(std::string("Session restore failed: ") + e.what());
  }
}

bool RestoreRunner::running() const { return session_.restore_running(); }

void RestoreRunner::step() {
  bool more = false;
  try {
    more = session_._continue_session_restore();
  } catch (const std::exception& e) {
    log_line(std::string("Session restore failed: ") + e.what());
  }
  if (first_) {
    first_ = false;
    emit first_batch_restored();
  }
  if (more) {
    next_.start();
    return;
  }
  emit finished();
}

}  // namespace qm
