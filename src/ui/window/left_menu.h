#pragma once
// The left menu and the pages it switches. The window gives the menu one
// table of entries (catalog key, icon, badge, action); a feature adds its
// page to the registry with the menu entry that shows it.
#include <QFrame>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace qm {

struct MenuEntry {
  std::string key;  // catalog key of the text; empty: a separator
  const char* glyph = "";
  bool badge = false;
  std::function<void()> action;
};

class PageRegistry final {
 public:
  explicit PageRegistry(QStackedWidget* stack) : stack_(stack) {}
  // `menu_key`: the menu entry that shows the page, if any.
  void add(const std::string& key, QWidget* page, const std::string& menu_key = {});
  void show(const std::string& key);
  [[nodiscard]] std::string current() const;
  // The page a menu entry shows; empty for an entry without one.
  [[nodiscard]] std::string page_of(const std::string& menu_key) const;
  [[nodiscard]] QStackedWidget* stack() const { return stack_; }

 private:
  QStackedWidget* stack_;
  std::map<std::string, QWidget*> pages_;
  std::map<std::string, std::string> page_by_menu_;
};

class LeftMenu final : public QFrame {
  Q_OBJECT

 public:
  LeftMenu(const std::string& language, PageRegistry& pages, QWidget* parent = nullptr);

  // Entries above the stretch, then below it, in order.
  void set_entries(const std::vector<MenuEntry>& top, const std::vector<MenuEntry>& bottom);
  // The small panel that the entry `under` toggles, with its own entries.
  void set_panel(const std::string& under, const std::vector<MenuEntry>& entries);
  [[nodiscard]] QToolButton* button(const std::string& key) const;
  void set_enabled(const std::string& key, bool enabled);
  [[nodiscard]] QFrame* panel() const { return panel_; }
  void toggle_panel();
  void hide_panel();
  // Entries with a page are checked while their page is current.
  void sync_pages();
  void place_badges();
  // The badge of an entry made with one: hidden when `text` is empty.
  void set_badge(const std::string& key, const std::string& text, const std::string& tooltip);

 signals:
  // Before an entry's action runs (the window remembers the selection then).
  void entry_pressed(const QString& key);

 private:
  QToolButton* make_button(const MenuEntry& entry, QWidget* parent);
  void run(const MenuEntry& entry);

  std::string language_;
  PageRegistry& pages_;
  std::map<std::string, QToolButton*> buttons_;
  std::map<std::string, QLabel*> badges_;
  std::string panel_key_;
  QFrame* panel_ = nullptr;
};

}  // namespace qm
