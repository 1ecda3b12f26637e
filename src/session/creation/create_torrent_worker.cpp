/*
 * Runs one creation job against the engine and turns its polled state into Qt signals. run starts
 * the job, forwards a pending cancel once, and asks for progress. It then either emits progress
 * and pauses, or fills result_ from the final state and stops. cancel may arrive from another
 * thread; the atomic flag and the condition variable cut a pause short. Every path through run
 * ends with one finished signal.
 */
#include "session/creation/create_torrent_worker.h"

#include "core/bridge_errors.h"
#include "core/engine_interface.h"
#include "utils/app_log.h"

#include <exception>
#include <utility>

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

// Questions that fail in a row before the creation counts as lost: a busy
// bridge (a long restore batch) may delay a few of them.
constexpr int MAX_FAILED_QUESTIONS = 20;

}  // namespace

CreateTorrentWorker::CreateTorrentWorker(EngineInterface& engine, CreateTorrentOptions options)
    : engine_(engine), options_(std::move(options)) {}

void CreateTorrentWorker::cancel() {
  // The flag is set before the mutex is taken and the waiter woken, so a waiter between its
  // predicate check and its wait cannot miss the wakeup.
  cancel_ = true;
  std::lock_guard lock(mutex_);
  woken_.notify_all();
}

void CreateTorrentWorker::pause_between_questions() {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, CREATION_POLL_INTERVAL, [this] { return cancel_.load(); });
}

void CreateTorrentWorker::run() {
  const auto started = Clock::now();
  try {
    const std::int64_t job = engine_.begin_create_torrent(options_);
    bool cancel_sent = false;
    int failed_questions = 0;
    for (;;) {
      // The engine is asked to cancel once; polling continues until it reports a final state.
      if (cancel_ && !cancel_sent) {
        engine_.cancel_create_torrent(job);
        cancel_sent = true;
      }
      TorrentCreationProgress state;
      try {
        state = engine_.create_torrent_progress(job);
        failed_questions = 0;
      } catch (const CoreProcessNotRunning&) {
        throw;
      } catch (const std::exception& e) {
        // Other failures are tolerated up to MAX_FAILED_QUESTIONS in a row; each successful answer
        // resets the count.
        if (++failed_questions >= MAX_FAILED_QUESTIONS) throw;
        if (logging_enabled()) log_line(std::string("CreateTorrent progress failed: ") + e.what());
        pause_between_questions();
        continue;
      }
      if (state.state == CreationState::running) {
        emit progress(state.files_hashed, state.files_total, state.bytes_hashed, state.bytes_total);
        pause_between_questions();
        continue;
      }
      emit progress(state.files_hashed, state.files_total, state.bytes_hashed, state.bytes_total);
      if (state.state == CreationState::done) {
        result_.ok = true;
        result_.output_path = state.output_path;
      } else if (state.state == CreationState::cancelled) {
        result_.cancelled = true;
        result_.error = state.error;
      } else if (state.state == CreationState::failed) {
        result_.error = state.error;
      } else {
        result_.error = "The engine was restarted while the torrent was being created.";
      }
      break;
    }
  } catch (const std::exception& e) {
    // Cleared so that no partly filled field sits beside the error text.
    result_ = {};
    result_.error = e.what();
  }
  if (result_.ok) {
    result_.create_elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  }
  emit finished();
}

}  // namespace qm
