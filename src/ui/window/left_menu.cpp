/*
 * Builds the fixed-width left menu and a registry that ties page keys to widgets in a stacked
 * widget. set_entries turns each MenuEntry into a tool button keyed by its catalog key, or into a
 * separator when the key is empty. It can also add a hidden badge label on the button. A press
 * goes through run, which emits entry_pressed, closes the panel unless this entry owns it, runs
 * the action, then calls sync_pages. sync_pages checks the buttons whose page is current.
 * set_panel inserts a hidden sub-frame under one entry, and each of its buttons hides the frame
 * before running its own action.
 */
#include "ui/window/left_menu.h"

#include "utils/app_log.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// A menu icon drawn from one symbol, so it follows the palette and needs no file.
QIcon glyph_icon(const QString& glyph, const QColor& colour) {
  // The glyph is painted at 26 px into a 40×40 transparent pixmap. make_button then shows it at
  // 18×18, so Qt scales it down.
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

// The frame shape is NoFrame, so any visible line has to come from a style rule that matches the
// object name.
QFrame* make_separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("menuSeparator"));
  line->setFrameShape(QFrame::NoFrame);
  return line;
}

}  // namespace

// A repeated key overwrites the map entry, but the stack keeps every widget added. An empty
// menu_key leaves the page reachable only through show(key).
void PageRegistry::add(const std::string& key, QWidget* page, const std::string& menu_key) {
  pages_[key] = page;
  if (!menu_key.empty()) page_by_menu_[menu_key] = key;
  stack_->addWidget(page);
}

// An unknown key does nothing, and the current page stays as it was.
void PageRegistry::show(const std::string& key) {
  if (const auto it = pages_.find(key); it != pages_.end()) stack_->setCurrentWidget(it->second);
}

// Scans the pages in key order and returns the first one whose widget is current. It returns an
// empty string when the current widget was never registered.
std::string PageRegistry::current() const {
  for (const auto& [key, page] : pages_) {
    if (stack_->currentWidget() == page) return key;
  }
  return {};
}

// Gives an empty string for a menu key that no add() named. sync_pages uses this to make that
// entry non-checkable.
std::string PageRegistry::page_of(const std::string& menu_key) const {
  const auto it = page_by_menu_.find(menu_key);
  return it == page_by_menu_.end() ? std::string() : it->second;
}

// The brand label is added first, so every entry that set_entries adds later appears below it.
LeftMenu::LeftMenu(const std::string& language, PageRegistry& pages, QWidget* parent)
    : QFrame(parent), language_(language), pages_(pages) {
  setObjectName(QStringLiteral("leftMenu"));
  setFixedWidth(212);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 14, 10, 14);
  layout->setSpacing(2);
  auto* brand = new QLabel(qs(t_in(language_, "app_title")), this);
  brand->setObjectName(QStringLiteral("menuBrand"));
  layout->addWidget(brand);
}

// The lambda copies the entry, so its action outlives the caller's vector. An empty glyph string
// gives a text-only button. The tooltip repeats the translated text.
QToolButton* LeftMenu::make_button(const MenuEntry& entry, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("menuEntry"));
  button->setText(qs(t_in(language_, entry.key)));
  if (*entry.glyph != '\0') {
    button->setIcon(glyph_icon(QString::fromUtf8(entry.glyph), QColor(0x6D, 0x4C, 0xFF)));
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  } else {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(button->text());
  connect(button, &QToolButton::clicked, this, [this, entry] { run(entry); });
  return button;
}

// entry_pressed is emitted before the action, so listeners see the selection before the action
// changes it. The panel's own entry leaves the panel alone, so its action can toggle it.
// Exceptions derived from std::exception are logged and swallowed, so sync_pages still runs
// afterwards.
void LeftMenu::run(const MenuEntry& entry) {
  emit entry_pressed(qs(entry.key));
  if (entry.key != panel_key_) hide_panel();
  try {
    if (entry.action) entry.action();
  } catch (const std::exception& e) {
    log_line(std::string("Menu action failed: ") + e.what());
  }
  sync_pages();
}

// The layout is the QVBoxLayout made in the constructor. A badge is a child of its button, not a
// layout item, so place_badges has to position it. Calling this again appends buttons and
// overwrites map entries with the same key.
void LeftMenu::set_entries(const std::vector<MenuEntry>& top, const std::vector<MenuEntry>& bottom) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  const auto add = [&](const MenuEntry& entry) {
    if (entry.key.empty()) {
      layout->addWidget(make_separator(this));
      return;
    }
    QToolButton* button = make_button(entry, this);
    buttons_[entry.key] = button;
    layout->addWidget(button);
    if (entry.badge) {
      auto* badge = new QLabel(button);
      badge->setObjectName(QStringLiteral("menuBadge"));
      badge->setAlignment(Qt::AlignCenter);
      badge->hide();
      badges_[entry.key] = badge;
    }
  };
  for (const MenuEntry& entry : top) add(entry);
  // The stretch pushes the bottom group to the lower edge of the menu.
  layout->addStretch(1);
  for (const MenuEntry& entry : bottom) add(entry);
  sync_pages();
}

// An unknown `under` key leaves the menu unchanged. The owner becomes checkable so toggle_panel
// can show the panel's state on it. sync_pages skips panel_key_, so page state never overwrites
// that check.
void LeftMenu::set_panel(const std::string& under, const std::vector<MenuEntry>& entries) {
  QToolButton* owner = button(under);
  if (owner == nullptr) return;
  panel_key_ = under;
  owner->setCheckable(true);
  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("openPanel"));
  auto* panel_layout = new QVBoxLayout(panel_);
  panel_layout->setContentsMargins(6, 6, 6, 6);
  panel_layout->setSpacing(2);
  for (const MenuEntry& entry : entries) {
    MenuEntry closing = entry;
    // The original action is copied into the wrapper. This makes every panel button hide the panel
    // first, then run what the entry asked for.
    closing.action = [this, action = entry.action] {
      hide_panel();
      if (action) action();
    };
    panel_layout->addWidget(make_button(closing, panel_));
  }
  panel_->hide();
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // Index + 1 places the panel directly below its owner button.
  layout->insertWidget(layout->indexOf(owner) + 1, panel_);
}

QToolButton* LeftMenu::button(const std::string& key) const {
  const auto it = buttons_.find(key);
  return it == buttons_.end() ? nullptr : it->second;
}

void LeftMenu::set_enabled(const std::string& key, bool enabled) {
  if (QToolButton* entry = button(key)) entry->setEnabled(enabled);
}

// Does nothing without a panel. panel_key_ always names an existing button here, because set_panel
// sets panel_ only after finding the owner.
void LeftMenu::toggle_panel() {
  if (panel_ == nullptr) return;
  const bool show = !panel_->isVisible();
  panel_->setVisible(show);
  button(panel_key_)->setChecked(show);
}

// Returns early when there is no panel or it is already hidden, so the owner's check mark is only
// cleared on a real close.
void LeftMenu::hide_panel() {
  if (panel_ == nullptr || !panel_->isVisible()) return;
  panel_->hide();
  button(panel_key_)->setChecked(false);
}

// Entries without a page lose checkability, so a click leaves no check mark on them. For example,
// if the current page is "active" and an entry maps to "active", that entry is checked and all
// other page entries are unchecked.
void LeftMenu::sync_pages() {
  const std::string current = pages_.current();
  for (const auto& [key, entry] : buttons_) {
    if (key == panel_key_) continue;
    const std::string page = pages_.page_of(key);
    entry->setCheckable(!page.empty());
    if (!page.empty()) entry->setChecked(page == current);
  }
}

// Sets each badge 8 px in from the button's right edge, centred vertically, and clamps both
// coordinates at 0. For a 192×36 button and a 20×18 badge, that gives (164, 9). at() cannot miss,
// because set_entries stores a button for every badge key.
void LeftMenu::place_badges() {
  for (const auto& [key, badge] : badges_) {
    QToolButton* entry = buttons_.at(key);
    badge->adjustSize();
    badge->move(std::max(0, entry->width() - badge->width() - 8), std::max(0, (entry->height() - badge->height()) / 2));
  }
}

// A key made without a badge is ignored. Empty text hides the badge, and the badge is re-placed
// because its size follows the text.
void LeftMenu::set_badge(const std::string& key, const std::string& text, const std::string& tooltip) {
  const auto it = badges_.find(key);
  if (it == badges_.end()) return;
  it->second->setText(QString::fromStdString(text));
  it->second->setToolTip(QString::fromStdString(tooltip));
  it->second->setVisible(!text.empty());
  place_badges();
}

}  // namespace qm
