// Building the main window's widgets: the left menu's table of entries, the
// pages it switches, the Active page and the placeholder pages.
#include "ui/window/main_window.h"

#include "session/list/torrent_presentation.h"
#include "ui/create/create_torrent_flow.h"
#include "ui/list/status_filter_bar.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/import/import_feature.h"
#include "ui/notifications/notifications_feature.h"
#include "ui/speed/speed_pane.h"
#include "ui/targets/magnet_prompt.h"
#include "ui/window/left_menu.h"
#include "ui/window/notice_banner.h"
#include "ui/window/open_target_prompts.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qm {

// Builds the central widget as a row with the left menu and a right column holding the top banner,
// the magnet prompt and the page stack. The order of steps matters: `opener_` and `open_prompts_`
// must already exist for the magnet prompt; the Active page must be built before the NoticeArea;
// `pages_` must exist before the features and the menu that take it.
void MainWindow::_setup_ui() {
  auto* root = new QWidget(this);
  root->setObjectName(QStringLiteral("centralRoot"));
  auto* layout = new QHBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* right = new QWidget(root);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(16, 14, 16, 12);
  right_layout->setSpacing(10);
  auto* top_banner = new NoticeBanner(right);
  right_layout->addWidget(top_banner);
  magnet_prompt_ = new MagnetPrompt(language_, *opener_, *open_prompts_, right);
  right_layout->addWidget(magnet_prompt_);

  auto* stack = new QStackedWidget(right);
  stack->setObjectName(QStringLiteral("pageStack"));
  pages_ = std::make_unique<PageRegistry>(stack);
  // Building the Active page also sets `active_notice_`, which the NoticeArea on the next line
  // takes together with the top banner.
  pages_->add("active", _build_active_tab(), "");
  notices_ = new NoticeArea(active_notice_, top_banner, this);
  // The third argument is the left menu key tied to the page: "partner" uses "tab_search", the
  // same key as the menu entry that shows it. The Active page passes an empty key.
  pages_->add("partner", build_partner_page(), "tab_search");
  pages_->add("news", build_placeholder_page(t_in(language_, "tab_news"), t_in(language_, "news_empty")), "tab_news");
  pages_->add("updates",
              build_placeholder_page(t_in(language_, "tab_updates"), t_in(language_, "page_updates_placeholder")),
              "tab_updates");
  // Both features receive the page registry. They are created after "updates" and before
  // "settings" are added.
  notifications_ = std::make_unique<NotificationsFeature>(*this, *pages_, config_, services_->state_store.get(),
                                                          language_);
  import_ = std::make_unique<ImportFeature>(*this, *pages_, language_);
  pages_->add("settings",
              build_placeholder_page(t_in(language_, "menu_settings"), t_in(language_, "page_settings_placeholder")),
              "menu_settings");
  // A stretch of 1 gives the page stack all the height left after the banner and the magnet
  // prompt.
  right_layout->addWidget(stack, 1);

  // The menu is built before the notifications feature starts, so `left_menu_` exists by then.
  // `set_menu_badge` does nothing while `left_menu_` is null.
  build_menu();
  notifications_->start();
  layout->addWidget(left_menu_);
  layout->addWidget(right, 1);
  setCentralWidget(root);
}

// The left menu: one table of entries, each with its action.
void MainWindow::build_menu() {
  // LeftMenu is given `*pages_`, so it depends on `_setup_ui` having created the registry already.
  left_menu_ = new LeftMenu(language_, *pages_, this);
  // Every entry press calls `remember_selection`.
  connect(left_menu_, &LeftMenu::entry_pressed, this, [this] { remember_selection(); });
  // The captured `key` is a `const char*` that points to a string literal. Its storage is static,
  // so the pointer is still valid whenever the menu runs the action.
  const auto page = [this](const char* key) { return [this, key] { show_page(key); }; };
  // The four torrent actions call `action_targets()` when the entry is pressed, not when the menu
  // is built. The empty `{}` entries are default-constructed `MenuEntry` values.
  const std::vector<MenuEntry> top = {
      {"menu_add", "+", false, [this] { left_menu_->toggle_panel(); }},
      {"menu_create", "\u270E", false, [this] { create_flow_->create_torrent(); }},
      {},
      {"menu_resume", "\u25B6", false, [this] { resume_torrents(action_targets()); }},
      {"menu_pause", "\u275A\u275A", false, [this] { pause_torrents(action_targets()); }},
      {"menu_stop", "\u25A0", false, [this] { stop_torrents(action_targets()); }},
      {"menu_remove", "\u2715", false, [this] { remove_torrents(action_targets()); }},
      {},
  };
  const std::vector<MenuEntry> bottom = {
      {"tab_search", "\u25C8", false, page("partner")},
      {"tab_news", "\u2630", true, page("news")},
      {"tab_notifications", "\u2709", true, page("notifications")},
      {"menu_theme", "\u25D0", false, [this] { toggle_theme(); }},
      {"menu_settings", "\u2699", false, page("settings")},
      {"menu_support", "\u2665", false, [this] { _show_settings_saved_banner(t_in(language_, "menu_support_thanks")); }},
      {"tab_updates", "\u27F3", true, page("updates")},
      {"menu_about", "i", false,
       [this] {
         // The app title is substituted into the "name" placeholder of the about text, which is
         // then shown through the notice banner.
         _show_settings_saved_banner(t_in(language_, "menu_about_text", {{"name", t_in(language_, "app_title")}}));
       }},
  };
  left_menu_->set_entries(top, bottom);
  // The "menu_add" entry's own action only toggles the panel. These three sub-entries do the
  // actual opening.
  left_menu_->set_panel("menu_add", {{"dialog_open_torrent", "", false, [this] { open_file_dialog(); }},
                                     {"menu_magnet", "", false, [this] { open_magnet_prompt(); }},
                                     {"import_page_menu", "", false, [this] { show_page(ImportFeature::PAGE); }}});
}

// Builds the Active page from top to bottom: the engine status label, the page's notice banner,
// then a vertical splitter. The splitter holds the list and empty-guide stack above and the speed
// pane below.
QWidget* MainWindow::_build_active_tab() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("activePage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  core_status_ = new QLabel(page);
  core_status_->setObjectName(QStringLiteral("coreStatus"));
  core_status_->setWordWrap(true);
  // The status label starts hidden and takes no space until it is shown.
  core_status_->hide();
  layout->addWidget(core_status_);

  active_notice_ = new NoticeBanner(page);
  layout->addWidget(active_notice_);

  auto* split = new QSplitter(Qt::Vertical, page);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(8);

  // The stack switches between the torrent list and the empty guide. `list_panel_` is index 0 and
  // `empty_guide_` is index 1.
  list_stack_ = new QStackedWidget(split);
  list_panel_ = new TorrentListPanel(config_, created_at_, list_stack_);
  list_stack_->addWidget(list_panel_);

  empty_guide_ = new QWidget(list_stack_);
  auto* guide_outer = new QVBoxLayout(empty_guide_);
  guide_outer->setContentsMargins(0, 0, 0, 0);
  auto* guide = new QFrame(empty_guide_);
  guide->setObjectName(QStringLiteral("guidePanel"));
  auto* guide_layout = new QVBoxLayout(guide);
  guide_layout->setContentsMargins(40, 36, 40, 36);
  guide_layout->setSpacing(12);
  guide_layout->addStretch(1);
  auto* guide_title = new QLabel(qs(t_in(language_, "guide_title")), guide);
  guide_title->setObjectName(QStringLiteral("guideTitle"));
  guide_title->setAlignment(Qt::AlignCenter);
  auto* guide_hint = new QLabel(qs(t_in(language_, "guide_hint")), guide);
  guide_hint->setObjectName(QStringLiteral("guideHint"));
  guide_hint->setAlignment(Qt::AlignCenter);
  guide_hint->setWordWrap(true);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* open_button = new QPushButton(qs(t_in(language_, "dialog_open_torrent")), guide);
  open_button->setObjectName(QStringLiteral("primaryButton"));
  open_button->setCursor(Qt::PointingHandCursor);
  connect(open_button, &QPushButton::clicked, this, [this] { open_file_dialog(); });
  auto* magnet_button = new QPushButton(qs(t_in(language_, "menu_magnet")), guide);
  magnet_button->setObjectName(QStringLiteral("secondaryButton"));
  magnet_button->setCursor(Qt::PointingHandCursor);
  connect(magnet_button, &QPushButton::clicked, this, [this] { open_magnet_prompt(); });
  buttons->addWidget(open_button);
  buttons->addWidget(magnet_button);
  buttons->addStretch(1);
  guide_layout->addWidget(guide_title);
  guide_layout->addWidget(guide_hint);
  guide_layout->addLayout(buttons);
  guide_layout->addStretch(1);
  guide_outer->addWidget(guide);
  list_stack_->addWidget(empty_guide_);
  // The page opens on the guide rather than on an empty list.
  list_stack_->setCurrentWidget(empty_guide_);

  speed_pane_ = new SpeedPane(split);
  split->addWidget(list_stack_);
  split->addWidget(speed_pane_);
  // Stretch factors 4 and 1 share extra height 4:1. For example, 500 spare pixels give 400 to the
  // list and 100 to the speed pane.
  split->setStretchFactor(0, 4);
  split->setStretchFactor(1, 1);
  // A QSplitter's handle 0 is never shown. Handle 1 is the one between the list and the speed
  // pane, and disabling it stops the user from dragging.
  split->handle(1)->setEnabled(false);  // the split is fixed
  layout->addWidget(split, 1);

  // The filter bar's events are routed to `MainWindow::eventFilter`.
  list_panel_->filter_bar()->installEventFilter(this);
  return page;
}

namespace {

// A page of the stack: its title above one content card.
QWidget* titled_page(QWidget* parent, const QString& title, QVBoxLayout*& card_layout) {
  // `card_layout` is an out parameter: the caller receives the card's layout and fills it. The
  // card takes all the height below the title through stretch 1.
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("emptyPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* heading = new QLabel(title, page);
  heading->setObjectName(QStringLiteral("pageTitle"));
  layout->addWidget(heading);
  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("contentCard"));
  card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(28, 28, 28, 28);
  card_layout->setSpacing(12);
  layout->addWidget(card, 1);
  return page;
}

QLabel* page_hint(const QString& text, QWidget* parent) {
  auto* hint = new QLabel(text, parent);
  hint->setObjectName(QStringLiteral("pageHint"));
  hint->setWordWrap(true);
  return hint;
}

}  // namespace

QWidget* MainWindow::build_placeholder_page(const std::string& title, const std::string& hint) {
  QVBoxLayout* card = nullptr;
  QWidget* page = titled_page(this, qs(title), card);
  // The layout's parent widget is the card frame, so the hint is placed inside the card.
  QLabel* text = page_hint(qs(hint), card->parentWidget());
  text->setAlignment(Qt::AlignCenter);
  // Equal stretches above and below centre the hint vertically in the card.
  card->addStretch(1);
  card->addWidget(text);
  card->addStretch(1);
  return page;
}

// Builds the partner page: a description and a back button, with the content pushed to the top by
// the final stretch.
QWidget* MainWindow::build_partner_page() {
  QVBoxLayout* card = nullptr;
  QWidget* page = titled_page(this, qs(t_in(language_, "vpn_title")), card);
  card->addWidget(page_hint(qs(t_in(language_, "vpn_desc")), card->parentWidget()));
  auto* back = new QPushButton(qs(t_in(language_, "vpn_back")), card->parentWidget());
  back->setObjectName(QStringLiteral("secondaryButton"));
  // Back returns to the "active" page, the same key `_setup_ui` registered.
  connect(back, &QPushButton::clicked, this, [this] { show_page("active"); });
  auto* row = new QHBoxLayout();
  row->addWidget(back);
  row->addStretch(1);
  card->addLayout(row);
  card->addStretch(1);
  return page;
}

// `notifications_` is created in `_setup_ui`, so this must not be called before the UI is set up.
NotificationCenter& MainWindow::notification_center() const { return notifications_->center(); }

void MainWindow::set_menu_badge(const std::string& key, const std::string& text, const std::string& tooltip) {
  // Calls made before `build_menu` creates the menu are dropped, not queued.
  if (left_menu_ != nullptr) left_menu_->set_badge(key, text, tooltip);
}

}  // namespace qm
