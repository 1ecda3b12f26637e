/*
 * Shows a torrent before it is added. On the left is a checkable, filterable file tree whose icons
 * come from each item's kind. On the right are the source notice, the name, the save folder, a
 * drive picker, a disk-usage bar and two switches, and a security panel can replace all of them.
 * The model's checked and filter signals, edits to the path and the drive choice all lead to
 * refresh_disk_usage and refresh_toggles. run installs an accept check for the length of exec, and
 * OK goes through try_accept, which shows the check's refusal instead of closing.
 */
#include "ui/add/add_torrent_dialog.h"

#include "session/add/file_tree_model.h"
#include "session/locations/save_paths.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace qm {

namespace {

// Gap in pixels that fit_to_screen keeps between the dialog's frame and each edge of the screen's
// available area.
constexpr int SCREEN_MARGIN = 8;

// Folder and file icons from the item's kind: no icon is stored per item.
class FileIconDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Only name-column items get a decoration. A placeholder item gets no icon, a "folder" item gets
  // the style's directory icon, and any other kind gets the file icon.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != FileTreeModel::NAME_COLUMN) return;
    const QString kind = index.data(FileTreeModel::KIND_ROLE).toString();
    if (kind == QLatin1String("placeholder")) return;
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = QApplication::style()->standardIcon(kind == QLatin1String("folder") ? QStyle::SP_DirIcon
                                                                                         : QStyle::SP_FileIcon);
  }
};

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // The object name lets the stylesheet in apply_style make captions bold and give them a top
  // margin.
  label->setObjectName(QStringLiteral("addCaption"));
  return label;
}

// A switch: a caption and an On/Off button.
QToolButton* switch_row(QVBoxLayout* layout, const QString& text, bool on, const QString& on_text,
                        const QString& off_text, QWidget* parent) {
  auto* row = new QHBoxLayout;
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  auto* button = new QToolButton(parent);
  button->setCheckable(true);
  button->setChecked(on);
  button->setObjectName(QStringLiteral("addSwitch"));
  button->setMinimumWidth(64);
  // The text follows the checked state. It is called once by hand because setChecked above ran
  // before this connection existed.
  const auto relabel = [button, on_text, off_text](bool checked) { button->setText(checked ? on_text : off_text); };
  relabel(on);
  QObject::connect(button, &QToolButton::toggled, button, relabel);
  row->addWidget(label, 1);
  row->addWidget(button);
  layout->addLayout(row);
  return button;
}

}  // namespace

AddTorrentDialog::AddTorrentDialog(const AddDialogSetup& setup, const std::string& theme, QWidget* parent)
    : QDialog(parent), language_(setup.language), theme_(theme == "light" ? "light" : "dark") {
  setWindowTitle(qs(setup.title));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::WindowModal);
  files_ = new FileTreeModel(this);
  files_->set_headers(tr_key("add_column_name"), tr_key("add_column_size"));
  filtered_ = new FileTreeFilterModel(*files_, this);

  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Horizontal, body);
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(build_left());
  splitter_->addWidget(build_right());
  body_layout->addWidget(splitter_);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(tr_key("dialog_ok"), QDialogButtonBox::AcceptRole);
  cancel_ = buttons->addButton(tr_key("dialog_cancel"), QDialogButtonBox::RejectRole);
  ok_->setDefault(true);
  // Drops every connection from the button box to this dialog, so the only ways out are the two
  // handlers below: OK through try_accept, where the check can refuse, and Cancel through reject.
  disconnect(buttons, nullptr, this, nullptr);
  connect(ok_, &QPushButton::clicked, this, [this] { try_accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  outer->addWidget(buttons);

  // The widgets filled here are created by build_left and build_right above, so these lines must
  // stay after the splitter is built.
  name_->setText(qs(setup.metadata.name));
  path_->setText(qs(setup.save_path));
  // The subfolder switch is built as off and takes the setup's value here.
  subfolder_->setChecked(setup.create_subfolder_for_flat);
  set_drives(_list_non_removable_drives());
  // Example: with 12 files the "{count}" in the translated text becomes "12". set_labels can later
  // replace the whole text.
  files_text_ = tr_key("add_files_count").replace(QStringLiteral("{count}"), QString::number(setup.metadata.num_files));
  // Checking or unchecking files changes the checked size, so the disk bar is recomputed together
  // with the select buttons.
  connect(files_, &FileTreeModel::checked_changed, this, [this] {
    refresh_toggles();
    refresh_disk_usage();
  });
  connect(files_, &FileTreeModel::filter_changed, this, [this] {
    // A non-empty filter expands every folder, so matches inside collapsed folders become visible.
    if (!files_->filter().isEmpty()) tree_->expandAll();
    refresh_toggles();
  });
  _set_files(setup.metadata.files);
  // Starts the notice from the judge's verdict on an empty source; a later set_source_notice call
  // replaces it.
  set_source_notice(SourceTrustJudge().evaluate(""));
  apply_style();
  // The preferred 1320x860 size and the 1120x760 minimum are both cut down by fit_to_screen when
  // the screen is smaller.
  resize(1320, 860);
  setMinimumSize(1120, 760);
  fit_to_screen();
}

AddTorrentDialog::~AddTorrentDialog() = default;

// Looks a key up in the dialog's own language rather than the application's.
QString AddTorrentDialog::tr_key(const char* key) const { return qs(t_in(language_, key)); }

QWidget* AddTorrentDialog::build_left() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  info_ = new QLabel(panel);
  info_->setTextFormat(Qt::RichText);
  info_->setWordWrap(true);
  layout->addWidget(info_);
  auto* row = new QHBoxLayout;
  select_all_ = new QPushButton(tr_key("add_select_all"), panel);
  unselect_all_ = new QPushButton(tr_key("add_unselect_all"), panel);
  filter_ = new QLineEdit(panel);
  filter_->setPlaceholderText(tr_key("add_files_search_placeholder"));
  filter_->setClearButtonEnabled(true);
  filter_->setMinimumWidth(260);
  filter_->setMaximumWidth(420);
  row->addWidget(select_all_);
  row->addWidget(unselect_all_);
  row->addStretch(1);
  row->addWidget(filter_, 1);
  layout->addLayout(row);
  tree_ = new QTreeView(panel);
  tree_->setModel(filtered_);
  // The delegate is parented to the tree, so it is deleted with the tree.
  tree_->setItemDelegate(new FileIconDelegate(tree_));
  tree_->setUniformRowHeights(true);
  tree_->setAlternatingRowColors(true);
  tree_->header()->setStretchLastSection(false);
  // The name column takes all spare width, and the size column stays fixed at 130 pixels.
  tree_->header()->setSectionResizeMode(FileTreeModel::NAME_COLUMN, QHeaderView::Stretch);
  tree_->header()->setSectionResizeMode(FileTreeModel::SIZE_COLUMN, QHeaderView::Fixed);
  tree_->header()->resizeSection(FileTreeModel::SIZE_COLUMN, 130);
  layout->addWidget(tree_, 1);
  connect(select_all_, &QPushButton::clicked, this, [this] { files_->set_all_checked(true); });
  connect(unselect_all_, &QPushButton::clicked, this, [this] { files_->set_all_checked(false); });
  // The filter text goes to the model; its filter_changed signal, connected in the constructor,
  // then expands the tree and refreshes the buttons.
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) { files_->set_filter(text); });
  return panel;
}

QWidget* AddTorrentDialog::build_right() {
  auto* panel = new QWidget(this);
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  // Everything on the right except the security panel sits in this widget, so set_security_blocked
  // can hide it with one call.
  right_content_ = new QWidget(panel);
  auto* layout = new QVBoxLayout(right_content_);

  notice_ = new QFrame(right_content_);
  notice_->setObjectName(QStringLiteral("addNotice"));
  auto* notice_layout = new QVBoxLayout(notice_);
  notice_title_ = new QLabel(notice_);
  notice_title_->setObjectName(QStringLiteral("addNoticeTitle"));
  notice_text_ = new QLabel(notice_);
  notice_text_->setWordWrap(true);
  notice_url_ = new QLabel(notice_);
  notice_url_->setWordWrap(true);
  notice_toggle_ = new QToolButton(notice_);
  notice_details_ = new QLabel(notice_);
  notice_details_->setTextFormat(Qt::RichText);
  notice_details_->setWordWrap(true);
  // Details are rich text whose links open externally. They stay hidden until the toggle below is
  // clicked, and set_source_notice hides them again.
  notice_details_->setOpenExternalLinks(true);
  notice_details_->hide();
  notice_layout->addWidget(notice_title_);
  notice_layout->addWidget(notice_text_);
  notice_layout->addWidget(notice_url_);
  notice_layout->addWidget(notice_toggle_, 0, Qt::AlignLeft);
  notice_layout->addWidget(notice_details_);
  // The toggle flips the visibility of the details and relabels itself to match the new state.
  connect(notice_toggle_, &QToolButton::clicked, this, [this] {
    const bool show = notice_details_->isHidden();
    notice_details_->setVisible(show);
    notice_toggle_->setText(tr_key(show ? "add_source_trust_details_hide" : "add_source_trust_details_show"));
  });
  layout->addWidget(notice_);

  layout->addWidget(caption(tr_key("add_name_label"), right_content_));
  name_ = new QLineEdit(right_content_);
  name_->setMaxLength(120);
  // textEdited fires only on the user's edits, not on setText, so name_edited_ records real
  // typing; set_content_name does not set it.
  connect(name_, &QLineEdit::textEdited, this, [this] { name_edited_ = true; });
  layout->addWidget(name_);

  layout->addWidget(caption(tr_key("add_save_to"), right_content_));
  auto* path_row = new QHBoxLayout;
  path_ = new QLineEdit(right_content_);
  auto* change = new QPushButton(tr_key("add_change"), right_content_);
  path_row->addWidget(path_, 1);
  path_row->addWidget(change);
  layout->addLayout(path_row);
  connect(change, &QPushButton::clicked, this, [this] { choose_folder(); });
  // Every path change (typed, chosen in the folder dialog or rewritten by drive_chosen) recomputes
  // disk usage.
  connect(path_, &QLineEdit::textChanged, this, [this] { refresh_disk_usage(); });

  auto* drive_row = new QHBoxLayout;
  drive_row->addWidget(caption(tr_key("add_drive_label"), right_content_));
  drives_box_ = new QComboBox(right_content_);
  drive_row->addWidget(drives_box_, 1);
  layout->addLayout(drive_row);
  connect(drives_box_, &QComboBox::currentIndexChanged, this, [this](int row) { drive_chosen(row); });

  layout->addWidget(caption(tr_key("add_disk_usage"), right_content_));
  disk_bar_ = new QProgressBar(right_content_);
  // The bar shows the percent from disk_usage, from 0 to 100.
  disk_bar_->setRange(0, 100);
  disk_bar_->setFormat(QStringLiteral("%p%"));
  layout->addWidget(disk_bar_);
  disk_text_ = new QLabel(right_content_);
  disk_text_->setWordWrap(true);
  layout->addWidget(disk_text_);
  shortage_ = new QLabel(right_content_);
  shortage_->setObjectName(QStringLiteral("addShortage"));
  shortage_->setWordWrap(true);
  shortage_->hide();
  layout->addWidget(shortage_);

  subfolder_ = switch_row(layout, tr_key("add_create_subfolder_flat"), false, tr_key("add_switch_on"),
                          tr_key("add_switch_off"), right_content_);
  // Starting after adding defaults to on; the subfolder switch defaults to off until the
  // constructor applies the setup.
  start_ = switch_row(layout, tr_key("add_start_after"), true, tr_key("add_switch_on"), tr_key("add_switch_off"),
                      right_content_);
  layout->addStretch(1);
  panel_layout->addWidget(right_content_);
  panel_layout->addWidget(build_security());
  return panel;
}

QWidget* AddTorrentDialog::build_security() {
  security_ = new QFrame(this);
  security_->setObjectName(QStringLiteral("addSecurity"));
  auto* layout = new QVBoxLayout(security_);
  security_title_ = new QLabel(security_);
  security_title_->setObjectName(QStringLiteral("addSecurityTitle"));
  security_message_ = new QLabel(security_);
  security_details_ = new QLabel(security_);
  security_hint_ = new QLabel(security_);
  for (QLabel* label : {security_title_, security_message_, security_details_, security_hint_}) {
    label->setWordWrap(true);
    // Plain text, so reasons and paths taken from the torrent are shown as written and never read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
  }
  layout->addStretch(1);
  // Stays hidden until set_security_blocked shows it in place of the right-hand content.
  security_->hide();
  return security_;
}

void AddTorrentDialog::apply_style() {
  const bool dark = theme_ == "dark";
  const QString base = dark ? QStringLiteral("#1f2329") : QStringLiteral("#f6f7f9");
  const QString fg = dark ? QStringLiteral("#e6e8eb") : QStringLiteral("#1d2330");
  const QString tree = dark ? QStringLiteral("#262b32") : QStringLiteral("#ffffff");
  // Placeholders %1 to %6 are the background, the text colour, the tree background, the alternate
  // rows, the splitter handle and the security panel background. The red accents are the same in
  // both themes.
  setStyleSheet(QStringLiteral("QDialog{background:%1;color:%2;}"
                               "QLabel{color:%2;}"
                               "QLabel#addCaption{font-weight:600;margin-top:6px;}"
                               "QTreeView{background:%3;color:%2;alternate-background-color:%4;}"
                               "QSplitter::handle{background:%5;width:4px;}"
                               "QLabel#addShortage{color:#c0392b;font-weight:600;}"
                               "QFrame#addSecurity{background:%6;border:1px solid #c0392b;border-radius:6px;}"
                               "QLabel#addSecurityTitle{font-weight:700;font-size:15px;color:#c0392b;}"
                               "QLabel#addNoticeTitle{font-weight:700;}")
                    .arg(base, fg, tree, dark ? QStringLiteral("#2c323a") : QStringLiteral("#f3f5f8"),
                         dark ? QStringLiteral("#3a414b") : QStringLiteral("#d5d9e0"),
                         dark ? QStringLiteral("#3b2224") : QStringLiteral("#fdecea")));
}

void AddTorrentDialog::fit_to_screen() {
  // A maximized or full-screen dialog is left as it is.
  if (isMaximized() || isFullScreen()) return;
  QScreen* screen = nullptr;
  if (parentWidget() != nullptr) screen = parentWidget()->screen();
  if (screen == nullptr) screen = this->screen();
  // Uses the parent's screen, then the dialog's own, then the primary screen, and gives up when
  // none is available.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The extra size is the title bar and borders, subtracted so the whole frame fits. Example: a
  // 1366x728 area with 16x39 of frame gives max_w = 1366-16-16 = 1334 and max_h = 728-39-16 = 673.
  const QSize frame_extra = frameGeometry().size() - geometry().size();
  const int max_w = std::max(160, area.width() - frame_extra.width() - 2 * SCREEN_MARGIN);
  const int max_h = std::max(120, area.height() - frame_extra.height() - 2 * SCREEN_MARGIN);
  // The minimum is lowered before resizing, because a resize below the minimum would be held at
  // the minimum. In the example, the 760 minimum height drops to 673 and the height of 860 shrinks
  // to 673.
  if (minimumWidth() > max_w || minimumHeight() > max_h) {
    setMinimumSize(std::min(minimumWidth(), max_w), std::min(minimumHeight(), max_h));
  }
  resize(std::min(width(), max_w), std::min(height(), max_h));
  QPoint center = area.center();
  // Centres on the parent when the parent is visible, otherwise on the screen's available area.
  if (parentWidget() != nullptr && parentWidget()->isVisible()) center = parentWidget()->frameGeometry().center();
  QRect placed(QPoint(0, 0), frameGeometry().size());
  placed.moveCenter(center);
  const QRect inner = area.adjusted(SCREEN_MARGIN, SCREEN_MARGIN, -SCREEN_MARGIN, -SCREEN_MARGIN);
  // Right and bottom are clamped first, then left and top. When the dialog is larger than the
  // inner area, its top-left corner stays on screen.
  if (placed.right() > inner.right()) placed.moveRight(inner.right());
  if (placed.bottom() > inner.bottom()) placed.moveBottom(inner.bottom());
  if (placed.left() < inner.left()) placed.moveLeft(inner.left());
  if (placed.top() < inner.top()) placed.moveTop(inner.top());
  move(placed.topLeft());
}

void AddTorrentDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fit_to_screen();
  // Fits again once the event loop has run and once more 80 ms later, picking up any frame size
  // that changed after showing.
  QTimer::singleShot(0, this, [this] { fit_to_screen(); });
  QTimer::singleShot(80, this, [this] { fit_to_screen(); });
  // The split is set only on the first show, so later shows keep the sizes the user dragged.
  if (!split_done_) {
    split_done_ = true;
    QTimer::singleShot(0, this, [this] {
      // Example: a width of 1300 gives left 520 and right 780. A width under 600 counts as 600, so
      // the left is max(260, 240) = 260 and the right is max(320, 340) = 340.
      const int width = std::max(600, splitter_->width());
      const int left = std::max(260, width * 40 / 100);
      splitter_->setSizes({left, std::max(320, width - left)});
    });
  }
}

void AddTorrentDialog::refresh_info_line() {
  // The info label is rich text, so each piece is escaped before the markup is added around it.
  QString line = files_text_.toHtmlEscaped();
  // While metadata is awaited, a waiting badge takes the place of the size text.
  if (waiting_) {
    line += QStringLiteral(" | <b style=\"color:#d08a00\">%1</b>").arg(tr_key("add_magnet_waiting").toHtmlEscaped());
  } else if (!size_text_.isEmpty()) {
    line += QStringLiteral(" | ") + size_text_.toHtmlEscaped();
  }
  info_->setText(line);
}

void AddTorrentDialog::set_labels(const std::string& files_text, const std::string& size_text) {
  files_text_ = qs(files_text);
  size_text_ = qs(size_text);
  refresh_info_line();
  refresh_disk_usage();
  refresh_toggles();
}

void AddTorrentDialog::set_waiting(bool waiting) {
  waiting_ = waiting;
  // While waiting, the name is read-only and the tree and filter are disabled. OK is changed only
  // when the dialog is not blocked, so a block keeps OK off.
  name_->setReadOnly(waiting);
  tree_->setEnabled(!waiting);
  filter_->setEnabled(!waiting);
  if (!blocked_) ok_->setEnabled(!waiting);
  refresh_info_line();
  refresh_toggles();
}

void AddTorrentDialog::set_source_notice(const SourceTrust& trust) {
  const SourceNoticeText notice = source_notice_text(trust, language_);
  notice_title_->setText(qs(notice.title));
  notice_text_->setText(qs(notice.text));
  notice_url_->setText(qs(notice.url_line));
  notice_details_->setText(qs(notice.details));
  notice_details_->hide();
  notice_toggle_->setText(tr_key("add_source_trust_details_show"));
  // Any look other than the three named below keeps this rose colour.
  QString colours = QStringLiteral("#fdebef;border:1px solid #d98c9f");  // unverified or missing: rose
  if (notice.look == "verified") colours = QStringLiteral("#e7f6ea;border:1px solid #5fae6e");
  if (notice.look == "caution") colours = QStringLiteral("#fff4dc;border:1px solid #d9a441");
  if (notice.look == "dangerous") colours = QStringLiteral("#fde4e1;border:1px solid #c0392b");
  // The style is scoped to the notice by object name. Its label colour is fixed dark because every
  // notice background here is light, whatever the theme.
  notice_->setStyleSheet(QStringLiteral("QFrame#addNotice{background:%1;border-radius:6px;}"
                                        "QFrame#addNotice QLabel{color:#2a1f22;}")
                             .arg(colours));
  notice_->show();
}

void AddTorrentDialog::set_security_blocked(const std::string& reason, const std::vector<std::string>& unsafe_paths,
                                            const std::vector<std::string>& special_links) {
  const SecurityBlockText block = security_block_text(reason, unsafe_paths, special_links, language_);
  // No code here clears blocked_ again, so a block lasts for the rest of the dialog's life.
  blocked_ = true;
  security_title_->setText(qs(block.title));
  security_message_->setText(qs(block.message));
  security_details_->setText(qs(block.details));
  security_hint_->setText(qs(block.hint));
  right_content_->hide();
  security_->show();
  // Nothing of this torrent can be chosen any more.
  tree_->setEnabled(false);
  filter_->setEnabled(false);
  refresh_toggles();
  // OK is hidden and disabled, and Cancel is relabelled OK and made the default, so Enter closes
  // through reject. run then returns false.
  ok_->hide();
  ok_->setEnabled(false);
  cancel_->setText(tr_key("dialog_ok"));
  cancel_->setDefault(true);
}

void AddTorrentDialog::_set_files(const std::vector<TorrentFileEntry>& files, const std::string& placeholder) {
  files_->set_files(files, qs(placeholder));
  const QModelIndex top = files_->single_top_level();
  if (top.isValid()) {
    // A single top-level item is expanded. The index must be mapped through the filter proxy,
    // because the tree shows the proxy's indexes.
    tree_->expand(filtered_->mapFromSource(top));
    // The placeholder's sentence gets the whole width, not the name column's.
    if (files_->file_count() == 0) tree_->setFirstColumnSpanned(0, QModelIndex(), true);
  }
  if (!files_->filter().isEmpty()) tree_->expandAll();
  refresh_toggles();
  refresh_disk_usage();
}

void AddTorrentDialog::set_content_name(const std::string& name) { name_->setText(qs(name)); }

// Blocking wins: this can never turn OK on once the dialog is blocked.
void AddTorrentDialog::set_ok_enabled(bool enabled) { ok_->setEnabled(enabled && !blocked_); }

void AddTorrentDialog::refresh_toggles() {
  // The buttons need an enabled tree and at least one file, so they are off while waiting, while
  // blocked and when only the placeholder is shown.
  const bool enabled = tree_->isEnabled() && files_->file_count() > 0;
  select_all_->setEnabled(enabled);
  unselect_all_->setEnabled(enabled);
}

void AddTorrentDialog::set_drives(const std::vector<std::string>& drives) {
  drives_ = drives;
  // The guard makes drive_chosen ignore the index changes that clearing and refilling the box
  // cause.
  selecting_drive_ = true;
  drives_box_->clear();
  for (const std::string& drive : drives_) {
    drives_box_->addItem(qs(drive_item_text(drive, read_drive_space(drive), language_)), qs(drive));
  }
  selecting_drive_ = false;
  refresh_disk_usage();
}

void AddTorrentDialog::refresh_disk_usage() {
  if (disk_bar_ == nullptr || files_ == nullptr) return;
  // The root comes from the path. When the path lies on none of the listed drives, the drive
  // currently selected in the box is used instead.
  std::string root = drive_root_of(u8(path_->text()), drives_);
  if (root.empty() && drives_box_->currentIndex() >= 0) root = u8(drives_box_->currentData().toString());
  if (!root.empty()) {
    const int row = drives_box_->findData(qs(root));
    // The box is moved to the path's drive under the guard, so drive_chosen does not rewrite the
    // path it was derived from.
    if (row >= 0 && row != drives_box_->currentIndex()) {
      selecting_drive_ = true;
      drives_box_->setCurrentIndex(row);
      selecting_drive_ = false;
    }
  }
  // The space of the folder itself: a mount inside the drive's folder counts.
  const std::optional<DriveSpace> space = read_drive_space(trim(u8(path_->text())).empty() ? root : u8(path_->text()));
  // The result combines the root, the space read above and the bytes of the checked files.
  const DiskUsage usage = disk_usage(root, space, files_->checked_size(), language_);
  disk_bar_->setValue(usage.percent);
  disk_text_->setText(qs(usage.text));
  shortage_->setText(qs(usage.shortage_text));
  shortage_->setVisible(usage.short_of_space);
}

void AddTorrentDialog::drive_chosen(int row) {
  // Ignores changes made by the code itself and the -1 index of an emptied box.
  if (selecting_drive_ || row < 0) return;
  const std::string drive = u8(drives_box_->itemData(row).toString());
  const std::string current = u8(path_->text());
  const std::string next = path_for_drive(current, drive, drives_);
  // When the path stays the same, setText would emit no textChanged, so usage is refreshed
  // directly; otherwise the textChanged handler refreshes it.
  if (next == current) {
    refresh_disk_usage();
  } else {
    path_->setText(qs(next));
  }
}

void AddTorrentDialog::choose_folder() {
  const QString chosen = QFileDialog::getExistingDirectory(this, tr_key("add_save_to"), path_->text());
  // A cancelled folder dialog returns an empty string, and the path is kept.
  if (!chosen.isEmpty()) path_->setText(chosen);
}

AddChoices AddTorrentDialog::choices() const {
  AddChoices out;
  out.priorities = files_->priorities();
  out.save_path = trim(u8(path_->text()));
  out.content_name = trim(u8(name_->text()));
  out.start_after = start_->isChecked();
  out.create_subfolder_for_flat = subfolder_->isChecked();
  return out;
}

void AddTorrentDialog::try_accept() {
  // Ignored while blocked or while OK is disabled, for example while waiting for metadata.
  if (blocked_ || !ok_->isEnabled()) return;
  if (check_ != nullptr) {
    if (const std::optional<std::string> refusal = check_->refusal(choices(), *files_)) {
      last_warning_ = qs(*refusal);
      // A warning that is already open is closed first, so at most one is shown. The new box opens
      // without blocking and deletes itself when closed, and the dialog stays open.
      if (warning_box_) warning_box_->close();
      auto* box = new QMessageBox(QMessageBox::Warning, tr_key("dialog_error"), last_warning_, QMessageBox::Ok, this);
      box->setAttribute(Qt::WA_DeleteOnClose);
      warning_box_ = box;
      box->open();
      return;
    }
  }
  last_warning_.clear();
  accept();
}

// check_ is set only for the length of exec; without it, try_accept accepts without asking. The
// result is true only for an accepted dialog that is not blocked.
bool AddTorrentDialog::run(AddAcceptCheck& check) {
  check_ = &check;
  const int result = exec();
  check_ = nullptr;
  return result == QDialog::Accepted && !blocked_;
}

}  // namespace qm
