#pragma once
// Runs one torrent creation for the window on a thread of its own: starts
// it in the engine, asks the engine how far it got a few times a second and
// reports that, passes a cancel on, and ends by emitting `finished` once.
// Each question is a short exchange, so the bridge stays free for the
// window's other requests while the engine hashes.
#include "core/records.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace qm {

class EngineInterface;

inline constexpr std::chrono::milliseconds CREATION_POLL_INTERVAL{150};

// The outcome the window gets from the worker.
struct CreateTorrentResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;        // the engine's text when not ok
  std::string output_path;  // the written file when ok
  std::string started_hash;  // the torrent added for seeding (set by the window), or empty
  std::int64_t create_elapsed_ms = 0;
  std::int64_t add_elapsed_ms = 0;
};

class CreateTorrentWorker final : public QObject {
  Q_OBJECT

 public:
  // `engine` must outlive the run (the engine host keeps replaced engines).
  CreateTorrentWorker(EngineInterface& engine, CreateTorrentOptions options);

  // Emits `progress` while the engine hashes and `finished` once at the end.
  void run();
  // From any thread: asks the engine to stop; the result is then cancelled.
  void cancel();

  // Read after `finished` arrived.
  [[nodiscard]] const CreateTorrentResult& result() const { return result_; }

 signals:
  void progress(int files_hashed, int files_total, qint64 bytes_hashed, qint64 bytes_total);
  void finished();

 private:
  // Waits one poll interval, or less when a cancel comes.
  void pause_between_questions();

  EngineInterface& engine_;
  const CreateTorrentOptions options_;
  CreateTorrentResult result_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable woken_;
};

}  // namespace qm

Q_DECLARE_METATYPE(qm::CreateTorrentResult)
