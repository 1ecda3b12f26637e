#pragma once
// The inline prompt for a magnet link: a banner above the pages, hidden
// until asked for. The link is checked here, so a bad one keeps the banner
// and its text for correcting; a good one closes the banner and goes to the
// opener, which routes it like a link from any other way in.
#include <QFrame>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QParallelAnimationGroup;
class QPushButton;
class QToolButton;

namespace qm {

class OpenTargetHost;
class TorrentOpener;

class MagnetPrompt final : public QFrame {
  Q_OBJECT

 public:
  // `language` chooses the texts; the opener takes valid links, the host
  // shows the warning for invalid ones. Both must outlive the prompt.
  MagnetPrompt(const std::string& language, TorrentOpener& opener, OpenTargetHost& host, QWidget* parent = nullptr);

  // Opens the banner; a non-empty `preset` replaces the input's text. The
  // input takes the focus with its text selected.
  void show_prompt(const QString& preset = {});
  // The clipboard's text, trimmed, replaces the input's unless it is empty.
  void paste();
  // Enter or "Next": an empty input does nothing, an invalid link is warned
  // about and stays selected, a valid one closes the banner (clearing the
  // input) and is routed.
  void submit();
  // Closes the banner; the text stays for the next time.
  void cancel();

  // Open, or opening: false as soon as a close begins.
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] QLineEdit* input() const { return input_; }
  [[nodiscard]] QToolButton* paste_button() const { return paste_; }
  [[nodiscard]] QPushButton* next_button() const { return next_; }
  [[nodiscard]] QPushButton* cancel_button() const { return cancel_; }

 private:
  void animate(bool open);
  void focus_input();

  std::string language_;
  TorrentOpener& opener_;
  OpenTargetHost& host_;
  QLabel* title_ = nullptr;
  QLineEdit* input_ = nullptr;
  QToolButton* paste_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QParallelAnimationGroup* animation_ = nullptr;
  bool open_ = false;
};

}  // namespace qm
