#include "ui/import/import_feature.h"

#include "session/import/client_folders.h"
#include "session/import/import_batch.h"
#include "session/import/import_result_model.h"
#include "session/import/opener_import_target.h"
#include "ui/capacity/capacity_feature.h"
#include "ui/window/left_menu.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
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
  void set_import_running(bool running) override { target().set_import_running(running); }

 private:
  OpenerImportTarget target() {
    CapacityFeature* capacity = window_.capacity();
    return OpenerImportTarget(window_.opener(), window_.engine_host(), window_.runtime(),
                              window_.session_persistence(), capacity != nullptr ? &capacity->maintenance() : nullptr);
  }

  MainWindow& window_;
};

}  // namespace

ImportFeature::ImportFeature(MainWindow& window, PageRegistry& pages, std::string language,
                             std::unique_ptr<ClientFolderSource> folders)
    : window_(window),
      language_(std::move(language)),
      folders_(folders ? std::move(folders) : platform_client_folders()),
      target_(std::make_unique<WindowImportTarget>(window)),
      batch_(std::make_unique<ImportBatch>(*target_)) {
  model_ = new ImportResultModel(*batch_, language_, this);
  pages.add(PAGE, build_page(), "import_page_menu");
  connect(batch_.get(), &ImportBatch::progress, this, [this](int processed, int total) {
    progress_->setRange(0, std::max(1, total));
    progress_->setValue(processed);
    status_->setText(qs(t_in(language_, "settings_import_progress_running",
                             {{"current", std::to_string(processed)},
                              {"total", std::to_string(total)},
                              {"batch", std::to_string(std::min(IMPORT_BATCH_DEFAULT, total - processed))}})));
  });
  connect(batch_.get(), &ImportBatch::row_added, table_, [this] { table_->scrollToBottom(); });
  connect(batch_.get(), &ImportBatch::finished, this, &ImportFeature::finished);
  refresh_found();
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
  auto* files = new QPushButton(qs(t_in(language_, "settings_import_pick_files_button")), page);
  auto* folder = new QPushButton(qs(t_in(language_, "settings_import_pick_folder_button")), page);
  connect(files, &QPushButton::clicked, this, &ImportFeature::pick_files);
  connect(folder, &QPushButton::clicked, this, &ImportFeature::pick_folder);
  source_row->addWidget(files);
  source_row->addWidget(folder);
  layout->addLayout(source_row);

  auto* data_row = new QHBoxLayout;
  data_row->addWidget(new QLabel(qs(t_in(language_, "settings_import_data_path_label")), page));
  data_folder_ = new QLineEdit(page);
  data_folder_->setPlaceholderText(qs(t_in(language_, "import_page_data_placeholder")));
  data_row->addWidget(data_folder_, 1);
  auto* data_pick = new QPushButton(qs(t_in(language_, "settings_import_pick_data_path_button")), page);
  connect(data_pick, &QPushButton::clicked, this, &ImportFeature::pick_data_folder);
  data_row->addWidget(data_pick);
  layout->addLayout(data_row);

  auto* run_row = new QHBoxLayout;
  progress_ = new QProgressBar(page);
  progress_->setRange(0, 1);
  progress_->setValue(0);
  run_row->addWidget(progress_, 1);
  cancel_ = new QPushButton(qs(t_in(language_, "dialog_cancel")), page);
  cancel_->setEnabled(false);
  connect(cancel_, &QPushButton::clicked, batch_.get(), &ImportBatch::cancel);
  start_ = new QPushButton(qs(t_in(language_, "settings_import_start_selected_button")), page);
  start_->setObjectName(QStringLiteral("importStart"));
  connect(start_, &QPushButton::clicked, this, &ImportFeature::start_import);
  run_row->addWidget(cancel_);
  run_row->addWidget(start_);
  layout->addLayout(run_row);

  status_ = new QLabel(qs(t_in(language_, "settings_import_progress_idle")), page);
  status_->setObjectName(QStringLiteral("importStatus"));
  status_->setWordWrap(true);
  layout->addWidget(status_);

  table_ = new QTableView(page);
  table_->setObjectName(QStringLiteral("importResults"));
  table_->setModel(model_);
  table_->verticalHeader()->hide();
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::number, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::torrent, QHeaderView::Interactive);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::result, QHeaderView::Interactive);
  table_->horizontalHeader()->setSectionResizeMode(ImportResultModel::folder, QHeaderView::Stretch);
  table_->setColumnWidth(ImportResultModel::torrent, 320);
  table_->setColumnWidth(ImportResultModel::result, 300);
  layout->addWidget(table_, 1);
  return page;
}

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

void ImportFeature::set_sources(const std::vector<std::string>& paths) {
  chosen_ = paths;
  chosen_label_->setText(chosen_.empty()
                             ? qs(t_in(language_, "settings_import_source_all_clients"))
                             : qs(t_in(language_, "settings_import_selected_files_hint",
                                       {{"count", std::to_string(chosen_.size())}})));
}

void ImportFeature::set_data_folder(const std::string& folder) { data_folder_->setText(qs(folder)); }

void ImportFeature::start_import() {
  if (batch_->running()) {
    status_->setText(qs(t_in(language_, "settings_import_busy_text")));
    return;
  }
  const std::vector<std::string> sources = chosen_.empty() ? found_folders_ : chosen_;
  if (sources.empty()) {
    status_->setText(qs(t_in(language_, "settings_import_no_files_for_selected_sources")));
    return;
  }
  if (!batch_->start(sources, data_folder_->text().trimmed().toStdString())) return;
  model_->reset();
  start_->setEnabled(false);
  cancel_->setEnabled(true);
}

void ImportFeature::finished() {
  const ImportSummary& summary = batch_->summary();
  start_->setEnabled(true);
  cancel_->setEnabled(false);
  std::string text = t_in(language_, summary.canceled ? "settings_import_progress_canceled" : "settings_import_progress_done",
                          {{"current", std::to_string(summary.processed)}, {"total", std::to_string(summary.total)}});
  text += " " + t_in(language_, "import_page_summary",
                     {{"added", std::to_string(summary.added)},
                      {"seeded", std::to_string(summary.seeded)},
                      {"resumed", std::to_string(summary.from_resume)},
                      {"missing", std::to_string(summary.missing)},
                      {"duplicates", std::to_string(summary.duplicates)},
                      {"errors", std::to_string(summary.errors)}});
  if (summary.limit_reached) text += " " + t_in(language_, "import_clients_limit_note");
  if (summary.canceled) text += " " + t_in(language_, "import_clients_cancel_note");
  status_->setText(qs(text));
}

void ImportFeature::pick_files() {
  const QStringList files = QFileDialog::getOpenFileNames(
      &window_, qs(t_in(language_, "settings_import_select_files_dialog")), {},
      qs(t_in(language_, "dialog_torrent_filter")));
  std::vector<std::string> paths;
  for (const QString& file : files) paths.push_back(file.toStdString());
  set_sources(paths);
}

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
