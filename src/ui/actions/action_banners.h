#pragma once
// Two banners above the torrent list: the file-path banner, which shows
// where torrents keep their data for 60 s with Copy and Hide, and the
// banner that names the queues' active completion actions with Hide. They
// only show texts made by the rules and forward their buttons.
#include <QFrame>

#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace qm {

class FilePathBanner final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int SHOWN_MS = 60'000;

  FilePathBanner(const std::string& language, QWidget* parent);
  // Shows `text` for 60 s (a new text restarts the time); Copy puts
  // `copy_text` on the clipboard.
  void show_paths(const std::string& text, const std::string& copy_text);
  [[nodiscard]] QString text() const;
  [[nodiscard]] QPushButton* copy_button() const { return copy_; }
  [[nodiscard]] QPushButton* hide_button() const { return hide_; }
  [[nodiscard]] QTimer* hide_timer() const { return timer_; }

 private:
  QLabel* text_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* hide_ = nullptr;
  QTimer* timer_ = nullptr;
  QString copy_text_;
};

class QueueActionBanner final : public QFrame {
  Q_OBJECT

 public:
  QueueActionBanner(const std::string& language, QWidget* parent);
  // Shows `text` (empty hides); once hidden with its button it stays hidden
  // until the text changes.
  void show_actions(const std::string& text);
  [[nodiscard]] QString text() const;
  [[nodiscard]] QPushButton* hide_button() const { return hide_; }

 private:
  QLabel* text_ = nullptr;
  QPushButton* hide_ = nullptr;
  std::string shown_;
  std::string dismissed_;
};

}  // namespace qm
