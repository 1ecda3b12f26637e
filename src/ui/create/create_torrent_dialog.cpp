/*
 * A form for creating a torrent: the source and output with trackers, web seeds and a description
 * on the left, and switches, piece size and related links on the right. The rules live in `form_`:
 * it suggests an output when the source text changes, learns when the user picked the output,
 * builds the output path and checks the values on accept. The getters read single widgets, and
 * `values` gathers all of them into one `CreateFormValues`. At construction, recent sources fill
 * the source list and the initial source is selected, which can prompt an output suggestion.
 */
#include "ui/create/create_torrent_dialog.h"

#include "session/creation/creation_rules.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qm {

namespace {

// For example {"a", "b"} becomes "a\nb"; an empty list gives an empty string.
QString join_lines(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << qs(line);
  return list.join(QLatin1Char('\n'));
}

}  // namespace

CreateTorrentDialog::CreateTorrentDialog(const Json& config, QWidget* parent)
    : QDialog(parent), config_(config), language_(get_language(config)), form_(config) {
  setObjectName(QStringLiteral("createTorrentDialog"));
  setWindowTitle(qs(t_in(language_, "create_title")));
  setWindowModality(Qt::WindowModal);
  resize(980, 620);
  build();

  // Recent entries go in before the initial source is selected, so `select_source` can match an
  // existing entry instead of inserting a duplicate.
  for (const std::string& recent : form_.recent_sources()) source_->addItem(qs(recent));
  output_->setText(qs(form_.initial_output()));
  const std::string initial = form_.initial_source();
  if (!initial.empty()) {
    select_source(initial);
  } else {
    // Adding items to an empty combo box makes the first one current, so with no initial source
    // the index and edit text are cleared to leave the source blank.
    source_->setCurrentIndex(-1);
    source_->setEditText(QString());
  }
}

void CreateTorrentDialog::build() {
  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* columns = new QHBoxLayout(content);
  columns->setSpacing(14);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  const auto label = [this](const char* key, QWidget* parent) { return new QLabel(qs(t_in(language_, key)), parent); };

  // Left: the source and output, then the torrent's settings.
  auto* left = new QVBoxLayout();
  auto* source_group = new QGroupBox(qs(t_in(language_, "create_window_source_group")), content);
  auto* source_layout = new QVBoxLayout(source_group);
  source_layout->addWidget(label("create_window_source_path", source_group));
  auto* source_row = new QHBoxLayout();
  source_ = new QComboBox(source_group);
  source_->setObjectName(QStringLiteral("createSource"));
  // Typed paths are not added to the list; only `select_source` inserts entries.
  source_->setEditable(true);
  source_->setInsertPolicy(QComboBox::NoInsert);
  source_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A minimum contents length keeps a long recent path from widening the box.
  source_->setMinimumContentsLength(20);
  source_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  auto* choose_file = new QPushButton(qs(t_in(language_, "create_choose_file")), source_group);
  auto* choose_folder = new QPushButton(qs(t_in(language_, "create_choose_folder")), source_group);
  source_row->addWidget(source_, 1);
  source_row->addWidget(choose_file);
  source_row->addWidget(choose_folder);
  source_layout->addLayout(source_row);
  source_layout->addWidget(label("create_window_output", source_group));
  auto* output_row = new QHBoxLayout();
  output_ = new QLineEdit(source_group);
  output_->setObjectName(QStringLiteral("createOutput"));
  auto* browse = new QPushButton(qs(t_in(language_, "create_window_browse")), source_group);
  output_row->addWidget(output_, 1);
  output_row->addWidget(browse);
  source_layout->addLayout(output_row);
  left->addWidget(source_group);

  auto* settings_group = new QGroupBox(qs(t_in(language_, "create_window_torrent_settings")), content);
  auto* settings_layout = new QVBoxLayout(settings_group);
  settings_layout->addWidget(label("create_window_trackers", settings_group));
  trackers_ = new QPlainTextEdit(settings_group);
  trackers_->setObjectName(QStringLiteral("createTrackers"));
  // Trackers start filled with the default list, one URL per line.
  trackers_->setPlainText(join_lines(default_trackers()));
  trackers_->setPlaceholderText(qs(t_in(language_, "create_tracker_placeholder")));
  trackers_->setMinimumHeight(80);
  settings_layout->addWidget(trackers_, 2);
  settings_layout->addWidget(label("create_window_web_seeds", settings_group));
  web_seeds_ = new QPlainTextEdit(settings_group);
  web_seeds_->setObjectName(QStringLiteral("createWebSeeds"));
  web_seeds_->setPlaceholderText(qs(t_in(language_, "create_web_seed_placeholder")));
  web_seeds_->setMinimumHeight(60);
  settings_layout->addWidget(web_seeds_, 1);
  settings_layout->addWidget(label("create_window_description", settings_group));
  description_ = new QLineEdit(settings_group);
  description_->setObjectName(QStringLiteral("createDescription"));
  settings_layout->addWidget(description_);
  left->addWidget(settings_group, 1);
  columns->addLayout(left, 3);

  // Right: the switches and the piece size, then the related links.
  auto* right = new QVBoxLayout();
  auto* other_group = new QGroupBox(qs(t_in(language_, "create_window_other_group")), content);
  auto* other_layout = new QVBoxLayout(other_group);
  const auto check = [&](const char* key, bool on) {
    auto* box = new QCheckBox(qs(t_in(language_, key)), other_group);
    box->setChecked(on);
    other_layout->addWidget(box);
    return box;
  };
  start_ = check("create_window_start_seeding", true);
  order_ = check("create_window_save_order", false);
  private_ = check("create_window_private", false);
  encrypt_ = check("create_window_encrypt", false);
  other_layout->addSpacing(6);
  auto* piece_label = label("create_window_piece_size", other_group);
  other_layout->addWidget(piece_label);
  piece_ = new QComboBox(other_group);
  piece_->setObjectName(QStringLiteral("createPieceSize"));
  for (const PieceChoice& choice : piece_choices()) {
    // Each entry stores its byte size as item data, which `piece_size` reads back.
    piece_->addItem(qs(t_in(language_, choice.key)), QVariant::fromValue<qlonglong>(choice.bytes));
  }
  const QString hint = qs(t_in(language_, "create_window_piece_hint"));
  piece_->setToolTip(hint);
  piece_label->setToolTip(hint);
  other_layout->addWidget(piece_);
  right->addWidget(other_group);

  auto* related_group = new QGroupBox(qs(t_in(language_, "create_window_related_group")), content);
  auto* related_layout = new QFormLayout(related_group);
  site_ = new QLineEdit(related_group);
  rss_ = new QLineEdit(related_group);
  related_ = new QLineEdit(related_group);
  related_layout->addRow(label("create_window_site", related_group), site_);
  related_layout->addRow(label("create_window_rss", related_group), rss_);
  related_layout->addRow(label("create_window_similar", related_group), related_);
  right->addWidget(related_group);
  right->addStretch(1);
  columns->addLayout(right, 2);

  auto* buttons = new QDialogButtonBox(this);
  create_ = buttons->addButton(qs(t_in(language_, "create_window_create_btn")), QDialogButtonBox::AcceptRole);
  create_->setObjectName(QStringLiteral("createButton"));
  create_->setDefault(true);
  buttons->addButton(qs(t_in(language_, "dialog_cancel")), QDialogButtonBox::RejectRole);
  outer->addWidget(buttons);

  // The accept button goes through `accept`, which validates before the dialog closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &CreateTorrentDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CreateTorrentDialog::reject);
  connect(choose_file, &QPushButton::clicked, this, [this] { choose_source(false); });
  connect(choose_folder, &QPushButton::clicked, this, [this] { choose_source(true); });
  connect(browse, &QPushButton::clicked, this, [this] { choose_output(); });
  // This signal fires for both typing and picking an entry, so each change can bring a new output
  // suggestion.
  connect(source_, &QComboBox::currentTextChanged, this, &CreateTorrentDialog::source_text_changed);
  // `textEdited` fires only on user edits, not on `setText`, so outputs filled in by code are not
  // marked as chosen by the user.
  connect(output_, &QLineEdit::textEdited, this, [this] { form_.output_chosen_by_user(); });
}

void CreateTorrentDialog::source_text_changed(const QString& text) {
  const std::optional<std::string> suggestion = form_.source_changed(u8(text));
  // An empty optional means `form_` offers no suggestion, and the output field is left as it is.
  if (!suggestion) return;
  output_->setText(qs(*suggestion));
}

void CreateTorrentDialog::select_source(const std::string& source) {
  const QString text = qs(source);
  int index = source_->findText(text, Qt::MatchFixedString);  // letter case ignored
  if (index < 0) {
    // A source not in the list is added at the top.
    source_->insertItem(0, text);
    index = 0;
  }
  // Setting the index that is already current emits no change signal, so the handler is called
  // directly to still get a suggestion.
  if (source_->currentIndex() == index) {
    source_text_changed(source_->currentText());
  } else {
    source_->setCurrentIndex(index);
  }
}

void CreateTorrentDialog::choose_source(bool folder) {
  // The start folder is the typed text, then the initial source, then the fallback folder; a file
  // path is reduced to its folder, for example "/data/a.mkv" becomes "/data".
  QString start = source_->currentText().trimmed();
  if (start.isEmpty()) start = qs(form_.initial_source());
  if (start.isEmpty()) start = qs(form_.fallback_folder());
  if (QFileInfo(start).isFile()) start = QFileInfo(start).absolutePath();
  const QString title = qs(t_in(language_, "create_select_source"));
  const QString chosen = folder ? QFileDialog::getExistingDirectory(this, title, start)
                                : QFileDialog::getOpenFileName(this, title, start);
  // A cancelled file dialog returns an empty string, and nothing changes.
  if (!chosen.isEmpty()) select_source(u8(chosen));
}

void CreateTorrentDialog::choose_output() {
  const QString chosen =
      QFileDialog::getSaveFileName(this, qs(t_in(language_, "create_save_as")), qs(form_.output_path(values())),
                                   QStringLiteral("Torrent (*.torrent)"));
  if (chosen.isEmpty()) return;
  form_.output_chosen_by_user();
  // The chosen path is normalized before it is shown.
  output_->setText(qs(normalize_output_path(u8(chosen))));
}

// Surrounding spaces are trimmed, so "  /data " gives "/data".
std::string CreateTorrentDialog::source_path() const { return trim(u8(source_->currentText())); }

// The output comes from the form's rules applied to all values, not from the raw field text.
std::string CreateTorrentDialog::output_path() const { return form_.output_path(values()); }

std::vector<std::string> CreateTorrentDialog::trackers() const { return parse_url_list(u8(trackers_->toPlainText())); }

std::vector<std::string> CreateTorrentDialog::web_seeds() const {
  return parse_url_list(u8(web_seeds_->toPlainText()));
}

std::string CreateTorrentDialog::comment_text() const {
  return compose_comment(u8(description_->text()), u8(site_->text()), u8(rss_->text()), u8(related_->text()));
}

bool CreateTorrentDialog::start_after() const { return start_->isChecked(); }
bool CreateTorrentDialog::private_torrent() const { return private_->isChecked(); }
bool CreateTorrentDialog::save_file_order() const { return order_->isChecked(); }
bool CreateTorrentDialog::create_with_encryption() const { return encrypt_->isChecked(); }
// Reads the byte size stored with the piece entry; with no entry selected the data is invalid and
// converts to 0.
std::int64_t CreateTorrentDialog::piece_size() const { return piece_->currentData().toLongLong(); }

CreateFormValues CreateTorrentDialog::values() const {
  CreateFormValues v;
  v.source = source_path();
  // Unlike the source, the output is taken untrimmed, as typed.
  v.output = u8(output_->text());
  v.trackers = u8(trackers_->toPlainText());
  v.web_seeds = u8(web_seeds_->toPlainText());
  v.description = u8(description_->text());
  v.site = u8(site_->text());
  v.rss = u8(rss_->text());
  v.related = u8(related_->text());
  v.start_after = start_after();
  v.private_torrent = private_torrent();
  v.save_file_order = save_file_order();
  v.create_with_encryption = create_with_encryption();
  v.piece_size = piece_size();
  return v;
}

void CreateTorrentDialog::warn(const std::string& text) {
  // The warning box is non-blocking and deletes itself when closed.
  auto* box = new QMessageBox(QMessageBox::Warning, qs(t_in(language_, "dialog_error")), qs(text), QMessageBox::Ok,
                              this);
  box->setObjectName(QStringLiteral("createWarning"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void CreateTorrentDialog::accept() {
  CreateFormValues v = values();
  // `form_.accept` may change `v`; if it reports a problem, the warning is shown and the dialog
  // stays open.
  if (const std::optional<std::string> problem = form_.accept(v)) {
    warn(*problem);
    return;
  }
  // The field shows the final output path before the dialog closes, so `output_` and `v.output`
  // agree.
  output_->setText(qs(v.output));
  QDialog::accept();
}

}  // namespace qm
