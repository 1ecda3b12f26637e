/*
 * Shows short notices in one of two banners and takes them away again on a schedule. NoticeBanner
 * is a framed label that fades itself in on first text and fades out on request. The fade helper
 * reuses the banner's opacity effect and runs a self-deleting animation, hiding the widget only
 * once a fade-out ends. NoticeArea owns two single-shot timers that first fade and then hide both
 * banners, and picks which banner a new notice goes to.
 */
#include "ui/window/notice_banner.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>

namespace qm {

namespace {

constexpr int NOTICE_FADE_MS = 6200;
constexpr int NOTICE_HIDE_MS = 7000;

// Fades a banner in or out; hiding fades it out first.
void fade(QWidget* banner, bool show) {
  // Reuses an effect installed by an earlier fade so the opacity carries over, for example a
  // fade-out starting from wherever a fade-in stopped.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(banner->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(banner);
    banner->setGraphicsEffect(effect);
  }
  // Parented to the banner and deleted when stopped, so each fade leaves nothing behind.
  auto* animation = new QPropertyAnimation(effect, "opacity", banner);
  animation->setDuration(show ? 180 : 160);
  animation->setStartValue(show ? 0.0 : effect->opacity());
  animation->setEndValue(show ? 1.0 : 0.0);
  if (show) {
    banner->show();
  } else {
    // Hiding waits for the animation, so isHidden() stays false, and NoticeArea::text() still
    // reports the notice, during the fade.
    QObject::connect(animation, &QPropertyAnimation::finished, banner, [banner] { banner->hide(); });
  }
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

NoticeBanner::NoticeBanner(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("noticeBanner"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("noticeText"));
  text_->setWordWrap(true);
  layout->addWidget(text_, 1);
  // Starts hidden so the first show_text() fades it in.
  hide();
}

void NoticeBanner::show_text(const QString& text) {
  text_->setText(text);
  // A visible banner only swaps its text, with no new fade.
  if (isHidden()) fade(this, true);
}

void NoticeBanner::fade_out() {
  if (isVisible()) fade(this, false);
}

QString NoticeBanner::text() const { return text_->text(); }

NoticeArea::NoticeArea(NoticeBanner* on_active_page, NoticeBanner* above_pages, QObject* parent)
    : QObject(parent), active_(on_active_page), top_(above_pages) {
  fade_timer_.setSingleShot(true);
  connect(&fade_timer_, &QTimer::timeout, this, [this] {
    active_->fade_out();
    top_->fade_out();
  });
  hide_timer_.setSingleShot(true);
  connect(&hide_timer_, &QTimer::timeout, this, [this] {
    active_->hide();
    top_->hide();
  });
}

void NoticeArea::show(const QString& text, bool active_page_current, bool restart_timer) {
  NoticeBanner* shown = active_page_current ? active_ : top_;
  NoticeBanner* other = active_page_current ? top_ : active_;
  // The other banner is hidden at once, without a fade, so at most one notice is on screen.
  other->hide();
  shown->show_text(text);
  // Both timers restart together, keeping the hide 800 ms after the fade starts (7000 − 6200),
  // well after the 160 ms fade has ended.
  if (restart_timer || !fade_timer_.isActive()) {
    fade_timer_.start(NOTICE_FADE_MS);
    hide_timer_.start(NOTICE_HIDE_MS);
  }
}

QString NoticeArea::text() const {
  // The Active page's banner wins if both happen to be visible.
  if (!active_->isHidden()) return active_->text();
  if (!top_->isHidden()) return top_->text();
  return {};
}

}  // namespace qm
