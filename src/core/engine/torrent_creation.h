#pragma once
// Making a new .torrent file from files on disk. One thread reads the source
// in order, in large blocks; several threads hash the pieces of those blocks.
// The file is written under a temporary name in the output folder and
// renamed at the end, so a failure or a cancel leaves no output file.
//
// Links inside a source folder are not followed: they are left out of the
// torrent, so nothing outside the source is ever read. A source that
// changes while it is read (a file shrinks, grows or is rewritten) fails
// with SOURCE_CHANGED_TEXT.
#include "core/records.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qm::engine {

inline constexpr const char* INVALID_PATH_TEXT = "Invalid path.";
inline constexpr const char* NO_FILES_TEXT = "No files in torrent.";
inline constexpr const char* SOURCE_CHANGED_TEXT = "The source changed while it was being hashed: ";
inline constexpr const char* OUTPUT_INSIDE_SOURCE_TEXT = "The .torrent file cannot be saved inside its source: ";
inline constexpr const char* CANCELLED_TEXT = "Torrent creation was cancelled.";

// What a running creation shares with whoever watches it. The counters are
// written by the creating threads and read from anywhere.
class CreationControl {
 public:
  CreationControl() = default;
  virtual ~CreationControl() = default;
  CreationControl(const CreationControl&) = delete;
  CreationControl& operator=(const CreationControl&) = delete;

  std::atomic<bool> cancel{false};
  std::atomic<int> files_total{0};
  std::atomic<int> files_hashed{0};
  std::atomic<std::int64_t> bytes_total{0};
  std::atomic<std::int64_t> bytes_hashed{0};

  // Called on the reading thread when it has read the whole of file
  // `index` (in the torrent's file order).
  virtual void file_read(int /*index*/) {}
};

struct CreationSettings {
  std::string creator;
  int hash_threads = 0;  // 0: one per processor, at most 8
};

// A path without its trailing "/" or "\\" (a lone one stays): the name of
// a folder given as "Show/" is "Show".
[[nodiscard]] std::string strip_trailing_separators(std::string text);

// Whether `output` is the source itself or lies inside the source folder
// (links resolved): writing there would overwrite the data or put the
// .torrent into its own next listing.
[[nodiscard]] bool output_inside_source(const std::string& source, const std::string& output);

// Returns the output path; throws std::runtime_error with the reason
// (CANCELLED_TEXT when `control` asked to stop).
std::string create_torrent_file(const CreateTorrentOptions& options, const CreationSettings& settings = {},
                                CreationControl* control = nullptr);

// The engine's background creations: one at a time, each on its own
// thread. The last one's outcome is kept until the next begins.
class TorrentCreationJobs {
 public:
  TorrentCreationJobs() = default;
  // Cancels a running creation and waits for its thread.
  ~TorrentCreationJobs();
  TorrentCreationJobs(const TorrentCreationJobs&) = delete;
  TorrentCreationJobs& operator=(const TorrentCreationJobs&) = delete;

  // Throws INVALID_PATH_TEXT for an empty path, and while another creation runs.
  std::int64_t begin(const CreateTorrentOptions& options, const CreationSettings& settings);
  [[nodiscard]] TorrentCreationProgress progress(std::int64_t job) const;
  void cancel(std::int64_t job);
  // Waits until no creation runs (tests and the blocking form).
  void wait(std::int64_t job);

 private:
  void run(std::int64_t job, const CreateTorrentOptions& options, const CreationSettings& settings);

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::int64_t job_ = 0;                       // guarded by mutex_
  CreationState state_ = CreationState::unknown;  // guarded by mutex_
  std::string output_path_;                    // guarded by mutex_
  std::string error_;                          // guarded by mutex_
  std::unique_ptr<CreationControl> control_;   // replaced only while no thread runs
  std::thread thread_;
};

}  // namespace qm::engine
