/*
 * Builds the import page and ties it to an ImportBatch, which runs the import, and to
 * ImportQueues, which reports and clears the user's download and seed queues. The batch's signals
 * drive the progress bar, status line, result table and summary, while the page's buttons forward
 * to the batch or the queues. Starting needs the queue counts at zero: refresh_queue_banner shows
 * the blocking counts and keeps Start disabled until they are cleared. Torrents reach the window's
 * add path through WindowImportTarget, which builds a fresh OpenerImportTarget on every call.
 */
#include "ui/import/import_feature.h"

#include "session/import/client_folders.h"
#include "session/import/import_batch.h"
#include "session/import/import_queues.h"
#include "session/import/import_result_model.h"
#include "session/import/opener_import_target.h"
#include "ui/capacity/capacity_feature.h"
#include "ui/window/left_menu.h"
#include "ui/window/main_window.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The window's add path as it is at the moment of each call: the cap and
// its maintenance exist only once the window is fully built.
class WindowImportTarget final : public ImportTarget {
 public:
  explicit WindowImportTarget(MainWindow& window) : window_(window) {}

  Added add_imported(const std::string& path, const std::string& save_path,
                     const std::string& have_pieces) override {
    return target().add_imported(path, save_path, have_pieces);
  }
  void keep_paused(const std::string& info_hash) override { target().keep_paused(info_hash); }
  void keep_name(const std::string& info_hash, const std::string& name) override {
    target().keep_name(info_hash, name);
  }
  // The running flag goes both to the target and to the window itself.
  void set_import_running(bool running) override {
    target().set_import_running(running);
    window_.set_import_running(running);
  }
  ImportSnapshot hold_existing() override { return target().hold_existing(); }
  void restore_existing(const ImportSnapshot& snapshot) override { target().restore_existing(snapshot); }
  std::vector<std::string> still_checking(const std::vector<std::string>& hashes) override {
    return target().still_checking(hashes);
  }

 private:
  // Built anew on each call so the capacity feature is picked up once it exists; until then
  // maintenance is passed as null.
  OpenerImportTarget target() {
    CapacityFeature* capacity = window_.capacity();
    return OpenerImportTarget(window_.opener(), window_.engine_host(), window_.runtime(),
                              window_.session_persistence(), capacity != nullptr ? &capacity->maintenance() : nullptr);
  }

  MainWindow& window_;
};

}  // namespace

// Members are built in declaration order: target_ before batch_, which is given a reference to it,
// and queues_ before set_queues hands it to the batch. model_ must exist before build_page, whose
// table takes it as its model, and the connections below use table_ and progress_, which
// build_page creates.
ImportFeature::ImportFeature(MainWindow& window, PageRegistry& pages, std::string language,
                             std::unique_ptr<ClientFolderSource> folders)
    : window_(window),
      language_(std::move(language)),
      folders_(folders ? std::move(folders) : platform_client_folders()),
      target_(std::make_unique<WindowImportTarget>(window)),
      batch_(std::make_unique<ImportBatch>(*target_)),
      queues_(std::make_unique<ImportQueues>(window.runtime(), window.engine_host(), window.session_persistence())) {
  batch_->set_queues(queues_.get());
  model_ = new ImportResultModel(*batch_, language_, this);
  pages.add(PAGE, build_page(), "import_page_menu");
  connect(batch_.get(), &ImportBatch::progress, this, [this](int processed, int total) {
    // A total of zero still gives a range of at least one, so the bar shows empty instead of the
    // busy indicator Qt draws for a 0..0 range.
    progress_->setRange(0, std::max(1, total));
    progress_->setValue(processed);
  });
  connect(batch_.get(), &ImportBatch::status_changed, this, &ImportFeature::show_status);
  // table_ is the receiver, so this connection ends if the table is destroyed first.
  connect(batch_.get(), &ImportBatch::row_added, table_, [this] { table_->scrollToBottom(); });
  connect(batch_.get(), &ImportBatch::finished, this, &ImportFeature::finished);
  // The page shows the queues as they are whenever it comes up.
  connect(pages.stack(), &QStackedWidget::currentChanged, this, [this] { refresh_queue_banner(); });
  // Shutdown cancels the batch, as a window close does through the event filter installed next.
  connect(&window_, &MainWindow::shutdown_started, batch_.get(), &ImportBatch::cancel);
  window_.installEventFilter(this);
  // The other clients' folders are scanned once here; refresh_found is public for later rescans.
  refresh_found();
  refresh_queue_banner();
}

ImportFeature::~ImportFeature() = default;

QWidget* ImportFeature::build_page() {
  auto* page = new QWidget(&window_);
  page->setObjectName(QStringLiteral("importPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* title = new QLabel(qs(t_in(language_, "settings_import_title")), page);
  title->setObjectName(QStringLiteral("pageTitle"));
  layout->addWidget(title);
  found_ = new QLabel(page);
  found_->setWordWrap(true);
  layout->addWidget(found_);

  auto* source_row = new QHBoxLayout;
  source_row->addWidget(new QLabel(qs(t_in(language_, "settings_import_manual_path_label")), page));
  chosen_label_ = new QLabel(page);
  chosen_label_->setObjectName(QStringLiteral("importChosen"));
  source_row->addWidget(chosen_label_, 1);
  pick_files_ = new QPushButton(qs(t_in(language_, "settings_import_pick_files_button")), page);
  pick_folder_ = new QPushButton(qs(t_in(language_, "settings_import_pick_folder_button")), page);
  connect(pick_files_, &QPushButton::clicked, this, &ImportFeature::pick_files);
  connect(pick_folder_, &QPushButton::clicked, this, &ImportFeature::pick_folder);
  source_row->addWidget(pick_files_);
  source_row->addWidget(pick_folder_);
  layout->addLayout(source_row);

  auto* data_row = new QHBoxLayout;
  data_row->addWidget(new QLabel(qs(t_in(language_, "settings_import_data_path_label")), page));
  data_folder_ = new QLineEdit(page);
  data_folder_->setPlaceholderText(qs(t_in(language_, "import_page_data_placeholder")));
  data_row->addWidget(data_folder_, 1);
  pick_data_ = new QPushButton(qs(t_in(language_, "settings_import_pick_data_path_button")), page);
  connect(pick_data_, &QPushButton::clicked, this, &ImportFeature::pick_data_folder);
  data_row->addWidget(pick_data_);
  layout->addLayout(data_row);

  auto* batch_row = new QHBoxLayout;
  batch_row->addWidget(new QLabel(qs(t_in(language_, "settings_import_batch_size")), page));
  batch_size_ = new QComboBox(page);
  batch_size_->setObjectName(QStringLiteral("importBatchSize"));
  // Sizes 1 through IMPORT_BATCH_MAX are stored with the size as item data, so a size's index is
  // the size minus one. A stored 0 clamps to 1 at index 0; a value above the maximum clamps to the
  // last entry.
  for (int size = 1; size <= IMPORT_BATCH_MAX; ++size) batch_size_->addItem(QString::number(size), size);
  batch_size_->setCurrentIndex(std::clamp(read_ui_import_batch_size(window_.config()), 1, IMPORT_BATCH_MAX) - 1);
  batch_row->addWidget(batch_size_);
  batch_row->addStretch(1);
  layout->addLayout(batch_row);

  auto* progress_title = new QLabel(qs(t_in(language_, "settings_import_progress_title")), page);
  progress_title->setObjectName(QStringLiteral("sectionTitle"));
  layout->addWidget(progress_title);

  status_ = new QLabel(page);
  status_->setObjectName(QStringLiteral("importStatus"));
  status_->setWordWrap(true);
  layout->addWidget(status_);

  // The user's queues block a start; the banner says so and offers the way out.
  queue_banner_ = new QFrame(page);
  queue_banner_->setObjectName(QStringLiteral("importQueueBanner"));
  queue_banner_->setFrameShape(QFrame::StyledPanel);
  auto* banner_row = new QHBoxLayout(queue_banner_);
  queue_text_ = new QLabel(queue_banner_);
  queue_text_->setWordWrap(true);
  banner_row->addWidget(queue_text_, 1);
  queue_clear_ = new QPushButton(qs(t_in(language_, "settings_import_queue_clear_button")), queue_banner_);
  queue_clear_restore_ =
      new QPushButton(qs(t_in(language_, "settings_import_queue_clear_restore_button")), queue_banner_);
  connect(queue_clear_, &QPushButton::clicked, this, [this] { clear_queues(false); });
  connect(queue_clear_restore_, &QPushButton::clicked, this, [this] { clear_queues(true); });
  banner_row->addWidget(queue_clear_);
  banner_row->addWidget(queue_clear_restore_);
  // Hidden until refresh_queue_banner finds blocking queues or a pending restore.
  queue_banner_->hide();
  layout->addWidget(queue_banner_);

  auto* run_row = new QHBoxLayout;
  progress_ = new QProgressBar(page);
  // An idle 0..1 range at 0 shows an empty bar; finished resets it the same way.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  run_row->addWidget(progress_, 1);
  cancel_ = new QPushButton(qs(t_in(language_, "dialog_cancel")), page);
  // Cancel is enabled only while set_controls_locked holds the controls during a run.
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, batch_.get(), &ImportBatch::cancel);
  start_ = new QPushButton(qs(t_in(language_, "settings_import_start_selected_button")), page);
  start_->setObjectName(QStringLiteral("importStart"));
  connect(start_, &QPushButton::clicked, this, &ImportFeature::start_import);
  run_row->addWidget(cancel_);
  run_row->addWidget(start_);
  layout->addLayout(run_row);

  summary_ = new QLabel(page);
  summary_->setObjectName(QStringLiteral("importSummary"));
  summary_->setWordWrap(true);
  layout->addWidget(summary_);
  // Runs before table_ exists; it touches only status_, built above.
  show_status();

  table_ = new QTableView(page);
  table_->setObjectName(QStringLiteral("importResults"));
  table_->setModel(model_);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The number column fits its contents, torrent and result start at fixed widths the user can
  // drag, and the folder column takes the remaining width.
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::number, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::torrent, QHeaderView::Interactive);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::result, QHeaderView::Interactive);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::folder, QHeaderView::Stretch);
  table_->setColumnWidth(ImportResultModel::torrent, 320);
  table_->setColumnWidth(ImportResultModel::result, 300);
  layout->addWidget(table_, 1);
  return page;
}

// found_folders_ collects every client's folders as the default source; each client's folders are
// then scanned on their own to count its .torrent files, and clients with no folder get no line.
// With two clients holding 3 and 5 files, the text is the found line with 8, then one line per
// client. The no-clients text depends on found_folders_ alone. The chosen label is reset only
// while nothing is chosen, so a manual choice survives a rescan.
void ImportFeature::refresh_found() {
  found_folders_ = _candidate_client_import_dirs(*folders_);
  std::vector<std::string> parts;
  std::size_t total = 0;
  for (const ImportClient& client : folders_->clients()) {
    const std::vector<std::string> dirs = _candidate_client_import_dirs(*folders_, client.key);
    if (dirs.empty()) continue;
    const std::size_t count = _scan_client_torrent_files(dirs).files.size();
    total += count;
    parts.push_back(t_in(language_, "import_page_found_client",
                         {{"client", t_in(language_, client.name_key)}, {"count", std::to_string(count)}}));
  }
  if (found_folders_.empty()) {
    found_->setText(qs(t_in(language_, "import_page_no_clients")));
  } else {
    std::string text = t_in(language_, "import_page_found", {{"count", std::to_string(total)}});
    for (const std::string& part : parts) text += "\n" + part;
    found_->setText(qs(text));
  }
  if (chosen_.empty()) {
    chosen_label_->setText(qs(t_in(language_, "settings_import_source_all_clients")));
  }
}

// An empty list returns the source to all found clients' folders.
void ImportFeature::set_sources(const std::vector<std::string>& paths) {
  chosen_ = paths;
  chosen_label_->setText(chosen_.empty()
                             ? qs(t_in(language_, "settings_import_source_all_clients"))
                             : qs(t_in(language_, "settings_import_selected_files_hint",
                                       {{"count", std::to_string(chosen_.size())}})));
}

void ImportFeature::set_data_folder(const std::string& folder) { data_folder_->setText(qs(folder)); }

void ImportFeature::set_batch_size(int size) {
  batch_size_->setCurrentIndex(std::clamp(size, 1, IMPORT_BATCH_MAX) - 1);
}

// Chosen paths win; otherwise the folders found at the last refresh_found are used. was_running is
// read before start, so started(), which clears the table and summary, runs only for a run that
// was not already going. When start refuses, the banner is refreshed to show the current queue
// counts.
void ImportFeature::start_import() {
  const std::vector<std::string> sources = chosen_.empty() ? found_folders_ : chosen_;
  const bool was_running = batch_->running();
  if (!batch_->start(sources, data_folder_->text().trimmed().toStdString(), batch_size_->currentData().toInt())) {
    refresh_queue_banner();
    return;
  }
  if (!was_running) started();
}

// The banner refresh comes after the lock so Start follows the queue state as well as the lock.
void ImportFeature::started() {
  model_->reset();
  summary_->clear();
  set_controls_locked(true);
  refresh_queue_banner();
}

// Refused while a batch runs. The status line is set here directly, not from the batch status, and
// the cleared count is shown only when clearing without restore.
void ImportFeature::clear_queues(bool restore_after) {
  if (batch_->running()) return;
  const std::size_t count = queues_->clear(restore_after);
  status_->setText(qs(restore_after ? t_in(language_, "settings_import_queue_restore_pending")
                                    : t_in(language_, "settings_import_queue_cleared",
                                           {{"count", std::to_string(count)}})));
  status_->setProperty("look", QStringLiteral("ok"));
  status_->setStyleSheet(QStringLiteral("color: #2e8b57;"));
  refresh_queue_banner();
}

// Maps the batch status's look to a colour; info clears the style sheet, which also removes a
// colour left by clear_queues.
void ImportFeature::show_status() {
  const ImportStatus& status = batch_->status();
  status_->setText(qs(t_in(language_, status.key, status.args)));
  switch (status.look) {
    case ImportStatus::Look::info: status_->setStyleSheet({}); break;
    case ImportStatus::Look::ok: status_->setStyleSheet(QStringLiteral("color: #2e8b57;")); break;
    case ImportStatus::Look::warn: status_->setStyleSheet(QStringLiteral("color: #c0702a;")); break;
  }
}

// Blocking queues show their counts with both clear buttons, enabled only when no batch runs; with
// no queues but a restore pending, the pending text shows with both buttons disabled; otherwise
// the banner hides. Start is enabled only when no batch runs and the total count is zero.
void ImportFeature::refresh_queue_banner() {
  const UserQueueCounts counts = queues_->counts();
  if (counts.total != 0) {
    queue_text_->setText(qs(t_in(language_, "settings_import_queue_blocked",
                                 {{"download", std::to_string(counts.download)},
                                  {"seed", std::to_string(counts.seed)},
                                  {"total", std::to_string(counts.total)}})));
    queue_clear_->setEnabled(!batch_->running());
    queue_clear_restore_->setEnabled(!batch_->running());
    queue_banner_->show();
  } else if (queues_->restore_pending()) {
    queue_text_->setText(qs(t_in(language_, "settings_import_queue_restore_pending")));
    queue_clear_->setEnabled(false);
    queue_clear_restore_->setEnabled(false);
    queue_banner_->show();
  } else {
    queue_banner_->hide();
  }
  start_->setEnabled(!batch_->running() && counts.total == 0);
}

// Locking disables the source, data and batch-size controls and Start and enables Cancel;
// unlocking does the reverse. Unlocking turns Start on regardless of queues, so finished follows
// with refresh_queue_banner, which disables it again while queues remain.
void ImportFeature::set_controls_locked(bool locked) {
  for (QWidget* control : std::initializer_list<QWidget*>{pick_files_, pick_folder_, pick_data_, data_folder_, batch_size_}) {
    control->setEnabled(!locked);
  }
  cancel_->setEnabled(locked);
  start_->setEnabled(!locked);
}

// The summary line and any limit, cancel and queue-restore notes are trimmed and joined with " |
// "; the restore note appears only when queues_restored holds a value. A cancelled run yields the
// summary line, " | ", then the cancel note.
void ImportFeature::finished() {
  const ImportSummary& summary = batch_->summary();
  set_controls_locked(false);
  progress_->setRange(0, 1);
  progress_->setValue(0);
  std::vector<std::string> parts{t_in(language_, "import_page_summary",
                                      {{"added", std::to_string(summary.added)},
                                       {"seeded", std::to_string(summary.seeded)},
                                       {"resumed", std::to_string(summary.from_resume)},
                                       {"missing", std::to_string(summary.missing)},
                                       {"duplicates", std::to_string(summary.duplicates)},
                                       {"errors", std::to_string(summary.errors)}})};
  if (summary.limit_reached) parts.push_back(t_in(language_, "import_clients_limit_note"));
  if (summary.canceled) parts.push_back(t_in(language_, "import_clients_cancel_note"));
  if (summary.queues_restored) {
    parts.push_back(
        t_in(language_, "settings_import_queue_restored", {{"count", std::to_string(*summary.queues_restored)}}));
  }
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " | ";
    text += QString::fromStdString(part).trimmed().toStdString();
  }
  summary_->setText(qs(text));
  refresh_queue_banner();
}

// Only a close of the watched window during a run cancels the batch; the event then goes to the
// base filter, so the close itself proceeds.
bool ImportFeature::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Close && batch_->running()) batch_->cancel();
  return QObject::eventFilter(watched, event);
}

// Cancelling the file dialog gives an empty list, which returns the source to all found clients.
void ImportFeature::pick_files() {
  const QStringList files = QFileDialog::getOpenFileNames(
      &window_, qs(t_in(language_, "settings_import_select_files_dialog")), {},
      qs(t_in(language_, "dialog_torrent_filter")));
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(file.toStdString());
  set_sources(paths);
}

// Unlike pick_files, cancelling here leaves the current choice unchanged.
void ImportFeature::pick_folder() {
  const QString folder = QFileDialog::getExistingDirectory(&window_, qs(t_in(language_, "settings_import_path_dialog")));
  if (!folder.isEmpty()) set_sources({folder.toStdString()});
}

void ImportFeature::pick_data_folder() {
  const QString folder =
      QFileDialog::getExistingDirectory(&window_, qs(t_in(language_, "settings_import_data_path_dialog")));
  if (!folder.isEmpty()) set_data_folder(folder.toStdString());
}

}  // namespace qm
