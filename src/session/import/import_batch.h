#pragma once
// The import of a list of .torrent files from other clients: every file
// gets one result, and no failing file stops the others. Files are added
// without dialogs through the normal add path (duplicates skipped, the
// torrent cap asked, existing data searched for). Where the other client
// left resume data, its save folder is where the data is looked for first
// and its paused state is kept; otherwise the chosen data folder is
// searched.
//
// A run holds the rest of the list still: every torrent already there is
// paused and put back as it was at the end. Files are added in batches of
// B: a next file goes in only while fewer than B imported torrents are
// being checked, so the disk serves a few checks at a time; the engine is
// asked every 900 ms which have finished, and after 120 s without progress
// the waiting ones are let go and the run goes on. The work is driven by
// timers, so the window stays responsive between files.
#include "session/import/client_resume.h"
#include "session/import/import_hold.h"
#include "utils/i18n.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace qm {

enum class ImportOutcome {
  seeding,         // added, its data found (checked, then seeding or continuing)
  missing_source,  // added paused and marked: no data found
  duplicate,       // already in the list
  not_found,       // the file or folder does not exist
  unreadable,      // exists but cannot be read
  corrupt,         // not a valid .torrent file
  limit,           // refused by the torrent cap
  error,           // the add failed otherwise (unsafe metadata included)
};

// Catalog key of an outcome's text.
[[nodiscard]] const char* import_outcome_key(ImportOutcome outcome);

struct ImportRow {
  std::string file;
  ImportOutcome outcome = ImportOutcome::error;
  std::string info_hash;
  std::string save_path;        // where the data was found
  std::string resumed_from;     // the client whose resume data was used
  bool paused = false;          // kept paused as the other client had it
  bool pieces_carried = false;  // started from the other client's pieces, no full check
};

struct ImportSummary {
  std::size_t processed = 0;
  std::size_t total = 0;
  std::size_t added = 0;
  std::size_t seeded = 0;
  std::size_t missing = 0;
  std::size_t duplicates = 0;
  std::size_t errors = 0;  // not found, unreadable, corrupt and failed adds
  std::size_t from_resume = 0;     // added where the other client kept the data
  std::size_t pieces_carried = 0;  // of those, started from its pieces without a full check
  bool limit_reached = false;
  bool canceled = false;
  std::optional<std::size_t> queues_restored;  // user queues brought back at the end
};

// The run's status line: a catalog key with its values, and its look.
struct ImportStatus {
  enum class Look { info, ok, warn } look = Look::info;
  std::string key = "settings_import_progress_idle";
  TextArgs args;
};

// What the import adds through.
class ImportTarget {
 public:
  struct Added {
    enum class Status { added, duplicate, limit, invalid, error } status = Status::error;
    std::string info_hash;
    std::string save_path;  // the folder it was added with
    bool data_found = false;
  };
  virtual ~ImportTarget() = default;
  // Adds without any dialog or notice; with no data found the torrent is
  // paused and marked as an import whose data is missing.
  // `have_pieces` (may be empty): the other client's pieces in save_path,
  // one '1' or '0' per piece; the data is then taken where it is.
  virtual Added add_imported(const std::string& path, const std::string& save_path,
                             const std::string& have_pieces) = 0;
  // Holds an added torrent paused.
  virtual void keep_paused(const std::string& info_hash) = 0;
  // Shows an added torrent under the name the user gave it in the other client.
  virtual void keep_name(const std::string& info_hash, const std::string& name) = 0;
  // Switches the actions and periodic work that would disturb the import off and on.
  virtual void set_import_running(bool running) = 0;
  // Pauses the torrents already in the list for the run (see ImportHold).
  virtual ImportSnapshot hold_existing() = 0;
  virtual void restore_existing(const ImportSnapshot& snapshot) = 0;
  // Of `hashes`, those the engine is still checking.
  virtual std::vector<std::string> still_checking(const std::vector<std::string>& hashes) = 0;

 protected:
  ImportTarget() = default;
  ImportTarget(const ImportTarget&) = default;
  ImportTarget& operator=(const ImportTarget&) = default;
};

class ImportQueues;

inline constexpr int IMPORT_BATCH_DEFAULT = 3;
inline constexpr int IMPORT_BATCH_MAX = 10;
inline constexpr int IMPORT_POLL_MS = 900;
inline constexpr double IMPORT_WAIT_TIMEOUT_SEC = 120.0;
// The largest .torrent file the import reads; larger ones are reported as unreadable.
inline constexpr long long IMPORT_MAX_TORRENT_BYTES = 50LL * 1024 * 1024;

class ImportBatch final : public QObject {
  Q_OBJECT

 public:
  explicit ImportBatch(ImportTarget& target, QObject* parent = nullptr);
  ~ImportBatch() override;

  // The user's queues, which block a start and come back at the end (not
  // owned; null: not looked at).
  void set_queues(ImportQueues* queues) { queues_ = queues; }
  // Seconds of a steady clock; the wait time-out is measured on it.
  void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }

  // `paths`: .torrent files and folders (folders are scanned); `data_folder`
  // is where data without resume data is searched. False when refused (a
  // run is on, the user's queues hold torrents, no file found): the status
  // says why.
  bool start(const std::vector<std::string>& paths, const std::string& data_folder,
             int batch_size = IMPORT_BATCH_DEFAULT);
  // Ends a run as cancelled; the earlier torrents are put back.
  void cancel();
  // Runs to the end without the event loop (tests, the benchmark), asking
  // the engine about the checks more often than the timer does.
  void run_to_end();
  // One check of the waiting torrents (the poll timer's work).
  void poll();

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] const std::vector<ImportRow>& rows() const { return rows_; }
  [[nodiscard]] const ImportSummary& summary() const { return summary_; }
  [[nodiscard]] const ImportStatus& status() const { return status_; }
  [[nodiscard]] int batch_size() const { return batch_size_; }
  // Imported torrents whose check is awaited.
  [[nodiscard]] const std::vector<std::string>& in_flight() const { return in_flight_; }
  [[nodiscard]] bool polling() const;

  // One file, outside a run.
  ImportRow import_file(const std::string& path);

 signals:
  void row_added(int index);
  void progress(int processed, int total);
  void status_changed();
  void finished();

 private:
  void next_batch();
  void step();
  void wait_for_checks();
  void finish();
  void set_status(ImportStatus::Look look, std::string key, TextArgs args = {});
  void count(const ImportRow& row);
  void add_row(ImportRow row);

  ImportTarget& target_;
  ImportQueues* queues_ = nullptr;
  std::function<double()> clock_;
  QTimer* timer_ = nullptr;       // the next file, at once
  QTimer* poll_timer_ = nullptr;  // the engine asked about the checks
  std::vector<std::string> queue_;
  std::size_t next_ = 0;
  std::string data_folder_;
  int batch_size_ = IMPORT_BATCH_DEFAULT;
  bool running_ = false;
  std::vector<std::string> in_flight_;
  std::optional<double> wait_start_;
  ImportSnapshot snapshot_;
  std::vector<ImportRow> rows_;
  ImportSummary summary_;
  ImportStatus status_;
};

}  // namespace qm
