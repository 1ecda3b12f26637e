#pragma once
// The import page: the other clients' folders found on this machine with
// their .torrent counts, the chosen files or folder, the data folder, the
// progress and the result of every file. The rules are the session's
// ImportBatch; the page shows and forwards.
#include "session/import/client_folders.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;

namespace qm {

class ImportBatch;
class ImportQueues;
class ImportResultModel;
class ImportTarget;
class MainWindow;
class PageRegistry;

class ImportFeature final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* PAGE = "import";

  // Registers the page; the window outlives the feature. `folders` null:
  // this platform's client folders.
  ImportFeature(MainWindow& window, PageRegistry& pages, std::string language,
                std::unique_ptr<ClientFolderSource> folders = nullptr);
  ~ImportFeature() override;

  // Recounts the other clients' .torrent files.
  void refresh_found();
  // Chosen files or folders replace the found clients' folders as the source.
  void set_sources(const std::vector<std::string>& paths);
  void set_data_folder(const std::string& folder);
  void start_import();
  // The user's queues leave for the run; with `restore_after` they come back at its end.
  void clear_queues(bool restore_after);
  void set_batch_size(int size);

  [[nodiscard]] ImportBatch& batch() { return *batch_; }
  [[nodiscard]] QTableView* table() const { return table_; }
  [[nodiscard]] QLabel* status() const { return status_; }
  [[nodiscard]] QLabel* summary_line() const { return summary_; }
  [[nodiscard]] QFrame* queue_banner() const { return queue_banner_; }
  [[nodiscard]] QPushButton* start_button() const { return start_; }

 protected:
  // Closing the window during a run ends it as cancelled.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* build_page();
  void started();
  void finished();
  void show_status();
  void refresh_queue_banner();
  void set_controls_locked(bool locked);
  void pick_files();
  void pick_folder();
  void pick_data_folder();

  MainWindow& window_;
  std::string language_;
  std::unique_ptr<ClientFolderSource> folders_;
  std::unique_ptr<ImportTarget> target_;
  std::unique_ptr<ImportBatch> batch_;
  std::unique_ptr<ImportQueues> queues_;
  std::vector<std::string> found_folders_;
  std::vector<std::string> chosen_;
  ImportResultModel* model_ = nullptr;
  QLabel* found_ = nullptr;
  QLabel* chosen_label_ = nullptr;
  QLineEdit* data_folder_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* pick_files_ = nullptr;
  QPushButton* pick_folder_ = nullptr;
  QPushButton* pick_data_ = nullptr;
  QComboBox* batch_size_ = nullptr;
  QFrame* queue_banner_ = nullptr;
  QLabel* queue_text_ = nullptr;
  QPushButton* queue_clear_ = nullptr;
  QPushButton* queue_clear_restore_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  QTableView* table_ = nullptr;
};

}  // namespace qm
