#pragma once
// The window's notice banners: one above the Active page's list and one
// above the page stack. A notice shows in the Active page's banner while
// that page is current, else in the top one; it fades out after 6.2 s and
// is hidden after 7 s unless a newer notice came.
#include <QFrame>
#include <QTimer>

class QLabel;

namespace qm {

class NoticeBanner final : public QFrame {
  Q_OBJECT

 public:
  explicit NoticeBanner(QWidget* parent = nullptr);
  // Sets the text and fades the banner in when it is hidden.
  void show_text(const QString& text);
  void fade_out();
  [[nodiscard]] QString text() const;

 private:
  QLabel* text_ = nullptr;
};

class NoticeArea final : public QObject {
  Q_OBJECT

 public:
  NoticeArea(NoticeBanner* on_active_page, NoticeBanner* above_pages, QObject* parent = nullptr);
  // `restart_timer` false keeps a running fade timer (a repeated hint).
  void show(const QString& text, bool active_page_current, bool restart_timer = true);
  // The text shown now, or nothing.
  [[nodiscard]] QString text() const;

 private:
  NoticeBanner* active_;
  NoticeBanner* top_;
  QTimer fade_timer_;
  QTimer hide_timer_;
};

}  // namespace qm
