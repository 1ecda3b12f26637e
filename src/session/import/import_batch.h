#pragma once
// The import of a list of .torrent files from other clients: every file
// gets one result, and no failing file stops the others. Files are added
// without dialogs through the normal add path (duplicates skipped, the
// torrent cap asked, existing data searched for). Where the other client
// left resume data, its save folder is where the data is looked for first
// and its paused state is kept; otherwise the chosen data folder is
// searched. The work runs a few files per turn of the event loop, so the
// window stays responsive.
#include "session/import/client_resume.h"

#include <QObject>

#include <cstddef>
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
  // Switches the periodic work that would disturb the import off and on.
  virtual void set_import_running(bool running) = 0;

 protected:
  ImportTarget() = default;
  ImportTarget(const ImportTarget&) = default;
  ImportTarget& operator=(const ImportTarget&) = default;
};

inline constexpr int IMPORT_BATCH_DEFAULT = 3;
// The largest .torrent file the import reads; larger ones are reported as unreadable.
inline constexpr long long IMPORT_MAX_TORRENT_BYTES = 50LL * 1024 * 1024;

class ImportBatch final : public QObject {
  Q_OBJECT

 public:
  explicit ImportBatch(ImportTarget& target, QObject* parent = nullptr);
  ~ImportBatch() override;

  // `paths`: .torrent files and folders (folders are scanned); `data_folder`
  // is where data without resume data is searched. False while a run is on.
  bool start(const std::vector<std::string>& paths, const std::string& data_folder,
             int batch_size = IMPORT_BATCH_DEFAULT);
  void cancel();
  // Runs to the end without the event loop (tests, the benchmark).
  void run_to_end();

  [[nodiscard]] bool running() const { return running_; }
  [[nodiscard]] const std::vector<ImportRow>& rows() const { return rows_; }
  [[nodiscard]] const ImportSummary& summary() const { return summary_; }

  // One file, outside a run.
  ImportRow import_file(const std::string& path);

 signals:
  void row_added(int index);
  void progress(int processed, int total);
  void finished();

 private:
  void step();
  void finish();
  void count(const ImportRow& row);
  void add_row(ImportRow row);

  ImportTarget& target_;
  QTimer* timer_ = nullptr;
  std::vector<std::string> queue_;
  std::size_t next_ = 0;
  std::string data_folder_;
  int batch_size_ = IMPORT_BATCH_DEFAULT;
  bool running_ = false;
  std::vector<ImportRow> rows_;
  ImportSummary summary_;
};

}  // namespace qm
