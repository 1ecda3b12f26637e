// Building the main window's widgets: the left menu, the page stack, the
// Active page and the placeholder pages.
#include "ui/window/main_window.h"

#include "ui/speed/speed_pane.h"
#include "ui/list/status_filter_bar.h"
#include "ui/list/torrent_list_panel.h"
#include "session/list/torrent_presentation.h"
#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// A menu icon drawn from one symbol, so it follows the palette and needs no file.
QIcon glyph_icon(const QString& glyph, const QColor& colour) {
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font = painter.font();
  font.setPixelSize(26);
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, glyph);
  return QIcon(pixmap);
}

struct MenuEntry {
  const char* key;
  const char* glyph;
  bool badge;
};

// nullptr key: a separator; "" key: the stretch.
constexpr MenuEntry kTopEntries[] = {
    {"menu_add", "+", false},        {"menu_create", "\u270E", false}, {nullptr, nullptr, false},
    {"menu_resume", "\u25B6", false}, {"menu_pause", "\u275A\u275A", false}, {"menu_stop", "\u25A0", false},
    {"menu_remove", "\u2715", false}, {nullptr, nullptr, false},
};
constexpr MenuEntry kBottomEntries[] = {
    {"tab_search", "\u25C8", false},   {"tab_news", "\u2630", true},       {"tab_notifications", "\u2709", true},
    {"menu_theme", "\u25D0", false},   {"menu_settings", "\u2699", false}, {"menu_support", "\u2665", false},
    {"tab_updates", "\u27F3", true},   {"menu_about", "i", false},
};

QFrame* make_separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("menuSeparator"));
  line->setFrameShape(QFrame::NoFrame);
  return line;
}

QFrame* make_banner(QWidget* parent, QLabel*& text) {
  auto* banner = new QFrame(parent);
  banner->setObjectName(QStringLiteral("noticeBanner"));
  auto* layout = new QHBoxLayout(banner);
  layout->setContentsMargins(12, 8, 12, 8);
  text = new QLabel(banner);
  text->setObjectName(QStringLiteral("noticeText"));
  text->setWordWrap(true);
  layout->addWidget(text, 1);
  banner->hide();
  return banner;
}

}  // namespace

void MainWindow::_setup_ui() {
  auto* root = new QWidget(this);
  root->setObjectName(QStringLiteral("centralRoot"));
  auto* layout = new QHBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(build_left_menu());

  auto* right = new QWidget(root);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(16, 14, 16, 12);
  right_layout->setSpacing(10);
  top_banner_ = make_banner(right, top_banner_text_);
  right_layout->addWidget(top_banner_);

  pages_ = new QStackedWidget(right);
  pages_->setObjectName(QStringLiteral("pageStack"));
  const bool ru = is_russian(language_);
  const auto add_page = [this](const std::string& key, QWidget* page) {
    page_widgets_[key] = page;
    pages_->addWidget(page);
  };
  add_page("active", _build_active_tab());
  add_page("partner", build_partner_page());
  add_page("news", build_placeholder_page(t_in(language_, "tab_news"), t_in(language_, "news_empty")));
  add_page("updates", build_placeholder_page(t_in(language_, "tab_updates"),
                                             ru ? "Проверка обновлений появится здесь." : "Update checks will appear here."));
  add_page("notifications", build_placeholder_page(t_in(language_, "tab_notifications"),
                                                   t_in(language_, "notifications_empty")));
  add_page("settings", build_placeholder_page(t_in(language_, "menu_settings"),
                                              ru ? "Настройки пока недоступны в этой сборке."
                                                 : "Settings are not available in this build yet."));
  add_page("create", build_placeholder_page(t_in(language_, "menu_create"),
                                            ru ? "Создание торрентов пока недоступно в этой сборке."
                                               : "Creating torrents is not available in this build yet."));
  right_layout->addWidget(pages_, 1);
  layout->addWidget(right, 1);
  setCentralWidget(root);
}

QWidget* MainWindow::build_left_menu() {
  left_menu_ = new QFrame(this);
  left_menu_->setObjectName(QStringLiteral("leftMenu"));
  left_menu_->setFixedWidth(212);
  auto* layout = new QVBoxLayout(left_menu_);
  layout->setContentsMargins(10, 14, 10, 14);
  layout->setSpacing(2);

  auto* brand = new QLabel(qs(t_in(language_, "app_title")), left_menu_);
  brand->setObjectName(QStringLiteral("menuBrand"));
  layout->addWidget(brand);

  const QColor icon_colour(0x6D, 0x4C, 0xFF);
  const auto add_entry = [&](const MenuEntry& entry) {
    if (entry.key == nullptr) {
      layout->addWidget(make_separator(left_menu_));
      return;
    }
    const std::string key = entry.key;
    auto* button = new QToolButton(left_menu_);
    button->setObjectName(QStringLiteral("menuEntry"));
    button->setText(qs(t_in(language_, key)));
    button->setIcon(glyph_icon(QString::fromUtf8(entry.glyph), icon_colour));
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(button->text());
    if (key == "menu_add") button->setCheckable(true);
    menu_buttons_[key] = button;
    layout->addWidget(button);
    if (entry.badge) {
      auto* badge = new QLabel(button);
      badge->setObjectName(QStringLiteral("menuBadge"));
      badge->setAlignment(Qt::AlignCenter);
      badge->hide();
      menu_badges_[key] = badge;
    }
    connect(button, &QToolButton::clicked, this, [this, key] {
      run_menu_action(key, [this, key] {
        if (key == "menu_add") {
          toggle_open_panel();
        } else if (key == "menu_create") {
          show_page("create");
        } else if (key == "menu_resume") {
          resume_torrents(remembered_selection_);
        } else if (key == "menu_pause") {
          pause_torrents(remembered_selection_);
        } else if (key == "menu_stop") {
          stop_torrents(remembered_selection_);
        } else if (key == "menu_remove") {
          remove_torrents(remembered_selection_);
        } else if (key == "tab_search") {
          show_page("partner");
        } else if (key == "tab_news") {
          show_page("news");
        } else if (key == "tab_notifications") {
          show_page("notifications");
        } else if (key == "menu_theme") {
          toggle_theme();
        } else if (key == "menu_settings") {
          show_page("settings");
        } else if (key == "menu_support") {
          _show_settings_saved_banner(is_russian(language_) ? "Спасибо, что пользуетесь программой!"
                                                             : "Thank you for using the program!");
        } else if (key == "tab_updates") {
          show_page("updates");
        } else if (key == "menu_about") {
          _show_settings_saved_banner(t_in(language_, "app_title") + " — " +
                                      (is_russian(language_) ? "портативный BitTorrent-клиент."
                                                             : "a portable BitTorrent client."));
        }
      });
    });
    if (key == "menu_add") {
      open_panel_ = new QFrame(left_menu_);
      open_panel_->setObjectName(QStringLiteral("openPanel"));
      auto* panel_layout = new QVBoxLayout(open_panel_);
      panel_layout->setContentsMargins(6, 6, 6, 6);
      panel_layout->setSpacing(2);
      for (const char* sub_key : {"dialog_open_torrent", "menu_magnet"}) {
        auto* sub = new QToolButton(open_panel_);
        sub->setObjectName(QStringLiteral("menuEntry"));
        sub->setText(qs(t_in(language_, sub_key)));
        sub->setToolButtonStyle(Qt::ToolButtonTextOnly);
        sub->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const std::string sub_name = sub_key;
        connect(sub, &QToolButton::clicked, this, [this, sub_name] {
          open_panel_->hide();
          menu_buttons_["menu_add"]->setChecked(false);
          if (sub_name == "dialog_open_torrent") {
            open_file_dialog();
          } else {
            open_magnet_prompt();
          }
        });
        panel_layout->addWidget(sub);
      }
      open_panel_->hide();
      layout->addWidget(open_panel_);
    }
  };
  for (const MenuEntry& entry : kTopEntries) add_entry(entry);
  layout->addStretch(1);
  for (const MenuEntry& entry : kBottomEntries) add_entry(entry);
  return left_menu_;
}

QWidget* MainWindow::_build_active_tab() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("activePage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  core_status_ = new QLabel(page);
  core_status_->setObjectName(QStringLiteral("coreStatus"));
  core_status_->setWordWrap(true);
  core_status_->hide();
  layout->addWidget(core_status_);

  active_banner_ = make_banner(page, active_banner_text_);
  layout->addWidget(active_banner_);

  auto* split = new QSplitter(Qt::Vertical, page);
  split->setChildrenCollapsible(false);
  split->setHandleWidth(8);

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
  const bool ru = is_russian(language_);
  auto* guide_title = new QLabel(ru ? QStringLiteral("Здесь пока нет торрентов") : QStringLiteral("No torrents yet"), guide);
  guide_title->setObjectName(QStringLiteral("guideTitle"));
  guide_title->setAlignment(Qt::AlignCenter);
  auto* guide_hint = new QLabel(
      ru ? QStringLiteral("Откройте .torrent-файл, вставьте magnet-ссылку или перетащите файл в это окно.")
         : QStringLiteral("Open a .torrent file, paste a magnet link or drop a file onto this window."),
      guide);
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
  list_stack_->setCurrentWidget(empty_guide_);

  speed_pane_ = new SpeedPane(split);
  split->addWidget(list_stack_);
  split->addWidget(speed_pane_);
  split->setStretchFactor(0, 4);
  split->setStretchFactor(1, 1);
  split->handle(1)->setEnabled(false);  // the split is fixed
  layout->addWidget(split, 1);

  list_panel_->filter_bar()->installEventFilter(this);
  return page;
}

QWidget* MainWindow::build_placeholder_page(const std::string& title, const std::string& hint) {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("emptyPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* heading = new QLabel(qs(title), page);
  heading->setObjectName(QStringLiteral("pageTitle"));
  layout->addWidget(heading);
  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("contentCard"));
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(28, 28, 28, 28);
  auto* text = new QLabel(qs(hint), card);
  text->setObjectName(QStringLiteral("pageHint"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  card_layout->addStretch(1);
  card_layout->addWidget(text);
  card_layout->addStretch(1);
  layout->addWidget(card, 1);
  return page;
}

QWidget* MainWindow::build_partner_page() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("emptyPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  auto* heading = new QLabel(qs(t_in(language_, "vpn_title")), page);
  heading->setObjectName(QStringLiteral("pageTitle"));
  layout->addWidget(heading);
  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("contentCard"));
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(28, 28, 28, 28);
  card_layout->setSpacing(12);
  auto* text = new QLabel(qs(t_in(language_, "vpn_desc")), card);
  text->setObjectName(QStringLiteral("pageHint"));
  text->setWordWrap(true);
  card_layout->addWidget(text);
  auto* back = new QPushButton(qs(t_in(language_, "vpn_back")), card);
  back->setObjectName(QStringLiteral("secondaryButton"));
  connect(back, &QPushButton::clicked, this, [this] { show_page("active"); });
  auto* row = new QHBoxLayout();
  row->addWidget(back);
  row->addStretch(1);
  card_layout->addLayout(row);
  card_layout->addStretch(1);
  layout->addWidget(card, 1);
  return page;
}

}  // namespace qm
