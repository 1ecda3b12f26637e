/*
 * Connects a NotificationCenter to the main window. The constructor builds the sound chain and the
 * center, registers the Notifications page, and subscribes to the center's changed signal to
 * refresh the table model, the table-or-empty body and the menu badge. The feature also acts as
 * the center's display: it reports whether the page is in view and raises tray balloons. Showing
 * the page marks every notice read. Completions from the torrent list become sound-playing notices
 * of kind "complete".
 */
#include "ui/notifications/notifications_feature.h"

#include "ui/notifications/media_sound_player.h"
#include "ui/notifications/notifications_model.h"
#include "ui/window/left_menu.h"
#include "ui/window/main_window.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QVBoxLayout>

namespace qm {

// The center holds this object by reference, so setting player_ changes which player is used
// without rebuilding the center. A null player_ makes play answer false.
class NotificationsFeature::SoundSwitch final : public SoundPlayer {
 public:
  explicit SoundSwitch(SoundPlayer* player) : player_(player) {}
  bool play(const std::string& path, int volume) override { return player_ != nullptr && player_->play(path, volume); }
  SoundPlayer* player_;
};

NotificationsFeature::NotificationsFeature(MainWindow& window, PageRegistry& pages, const Json& config,
                                           StateStore* store, const std::string& language)
    : window_(window), pages_(pages), config_(config), language_(language) {
  // The media player is a Qt child of the feature, so Qt deletes it; the switch only borrows the
  // pointer.
  media_ = new MediaSoundPlayer(this);
  sound_ = std::make_unique<SoundSwitch>(media_);
  // The center gets references to this feature, the switch and clock_. center_ is declared after
  // them in the header, so it is destroyed before any of them.
  center_ = std::make_unique<NotificationCenter>(config_, store, *this, *sound_, clock_);
  pages_.add(PAGE, build_page(), "tab_notifications");
  // Every change copies the center's whole record list into the model, then chooses table or empty
  // label and recomputes the unread badge.
  connect(center_.get(), &NotificationCenter::changed, this, [this] {
    model_->set_records(center_->list().records());
    refresh_page();
    update_badge();
  });
  // Any page switch in the stack is checked; landing on this page marks all notices read.
  connect(pages_.stack(), &QStackedWidget::currentChanged, this, [this] { page_changed(); });
}

NotificationsFeature::~NotificationsFeature() = default;

void NotificationsFeature::start() { center_->load(); }

// Passing null goes back to the built-in media player; it does not silence the sound.
void NotificationsFeature::set_sound_player(SoundPlayer* player) { sound_->player_ = player != nullptr ? player : media_; }

void NotificationsFeature::torrent_completed(const TorrentCompletion& completion) {
  // A completion found by a recheck produces no notice.
  if (completion.after_recheck) return;
  Notice notice;
  notice.title = t_in(language_, "notify_complete_title");
  // Falls back to the info hash when the torrent has no display name.
  notice.message = completion.display_name.empty() ? completion.info_hash : completion.display_name;
  notice.play_sound = true;
  notice.kind = "complete";
  center_->notify(notice);
}

bool NotificationsFeature::notifications_page_showing() const {
  return pages_.current() == PAGE && window_.isVisible() && !window_.isMinimized();
}

bool NotificationsFeature::show_balloon(const std::string& title, const std::string& message) {
  QSystemTrayIcon* icon = window_.tray_icon();
  // With no tray icon, or a hidden one, nothing is shown and false is returned. balloons_ counts
  // only balloons actually sent.
  if (icon == nullptr || !icon->isVisible()) return false;
  QIcon image = window_.windowIcon();
  // Uses the window's icon first, then the application's icon if the window has none.
  if (image.isNull()) image = QApplication::windowIcon();
  icon->showMessage(qs(title), qs(message), image, BALLOON_MS);
  ++balloons_;
  return true;
}

void NotificationsFeature::page_changed() {
  if (pages_.current() == PAGE) center_->mark_all_read();
}

// Builds the heading and a card holding the back and clear buttons, the search and filter row, and
// a stacked body. The body holds the table and the empty-state label. The page is parented to the
// registry's stack.
QWidget* NotificationsFeature::build_page() {
  page_ = new QWidget(pages_.stack());
  page_->setObjectName(QStringLiteral("notificationsPage"));
  auto* layout = new QVBoxLayout(page_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* heading = new QLabel(qs(t_in(language_, "tab_notifications")), page_);
  heading->setObjectName(QStringLiteral("pageTitle"));
  layout->addWidget(heading);
  auto* card = new QFrame(page_);
  card->setObjectName(QStringLiteral("contentCard"));
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(20, 18, 20, 18);
  card_layout->setSpacing(10);
  layout->addWidget(card, 1);

  auto* buttons = new QHBoxLayout();
  auto* back = new QPushButton(qs(t_in(language_, "vpn_back")), card);
  back->setObjectName(QStringLiteral("secondaryButton"));
  connect(back, &QPushButton::clicked, this, [this] { window_.show_page("active"); });
  auto* clear = new QPushButton(qs(t_in(language_, "notifications_clear")), card);
  clear->setObjectName(QStringLiteral("secondaryButton"));
  connect(clear, &QPushButton::clicked, this, [this] { center_->clear(); });
  buttons->addWidget(back);
  buttons->addStretch(1);
  buttons->addWidget(clear);
  card_layout->addLayout(buttons);

  auto* filters = new QHBoxLayout();
  search_ = new QLineEdit(card);
  search_->setObjectName(QStringLiteral("notificationsSearch"));
  search_->setPlaceholderText(qs(t_in(language_, "notifications_search")));
  search_->setClearButtonEnabled(true);
  source_ = new QComboBox(card);
  // The empty key means no source filter and uses the "notifications_source_all" label; any other
  // key forms "notifications_source_<key>". The key is stored as item data, which the filter
  // lambda reads back.
  for (const char* key : {"", "virustotal", "quillmere", "system"}) {
    const std::string label = std::string("notifications_source_") + (*key != 0 ? key : "all");
    source_->addItem(qs(t_in(language_, label)), QString::fromUtf8(key));
  }
  type_ = new QComboBox(card);
  // Same scheme as the source box: empty means all types, and each key is passed to the model's
  // type filter as it is.
  for (const char* key : {"", "virus_scan", "news", "complete", "update", "added", "general"}) {
    const std::string label = std::string("notifications_type_") + (*key != 0 ? key : "all");
    type_->addItem(qs(t_in(language_, label)), QString::fromUtf8(key));
  }
  filters->addWidget(search_, 1);
  filters->addWidget(source_);
  filters->addWidget(type_);
  card_layout->addLayout(filters);

  body_ = new QStackedWidget(card);
  model_ = new NotificationsModel(language_, this);
  table_ = new QTableView(body_);
  table_->setObjectName(QStringLiteral("notificationsTable"));
  table_->setModel(model_);
  // The delegate draws rows whose UnreadRole is true in bold.
  table_->setItemDelegate(new NotificationDelegate(table_));
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->verticalHeader()->hide();
  // The time column fits its contents, the title starts at 260 px and can be resized, and the
  // message column takes the remaining width.
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(1, 260);
  empty_ = new QLabel(body_);
  empty_->setObjectName(QStringLiteral("pageHint"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  body_->addWidget(table_);
  body_->addWidget(empty_);
  card_layout->addWidget(body_, 1);

  // A change in the search text or in either combo re-filters with all three current values at
  // once, then updates the body.
  const auto filter = [this] {
    model_->set_filter(search_->text().toStdString(), source_->currentData().toString().toStdString(),
                       type_->currentData().toString().toStdString());
    refresh_page();
  };
  connect(search_, &QLineEdit::textChanged, this, filter);
  connect(source_, &QComboBox::currentIndexChanged, this, filter);
  connect(type_, &QComboBox::currentIndexChanged, this, filter);
  // The model holds no records yet, so this first refresh shows the "notifications_empty" label.
  refresh_page();
  return page_;
}

void NotificationsFeature::refresh_page() {
  // Guards against a call before build_page has created the model.
  if (model_ == nullptr) return;
  if (model_->rowCount() > 0) {
    body_->setCurrentWidget(table_);
    return;
  }
  // total() counts records before filtering. With 5 records and 0 rows passing the filters, the
  // label says "no match"; with 0 records, it says the list is empty.
  empty_->setText(qs(t_in(language_, model_->total() == 0 ? "notifications_empty" : "notifications_no_match")));
  body_->setCurrentWidget(empty_);
}

void NotificationsFeature::update_badge() {
  // The badge and its hint both use the center's unread count. The hint fills the count into the
  // translated text.
  const int unread = center_->list().unread_count();
  window_.set_menu_badge("tab_notifications", unread_badge_text(unread),
                         t_in(language_, "notifications_unread_hint", {{"count", std::to_string(unread)}}));
}

}  // namespace qm
