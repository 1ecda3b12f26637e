/*
 * Implements the magnet banner: paste, submit and cancel act on the line edit, and animate grows
 * or shrinks the banner's maximum height while fading an opacity effect. open_ is set at the start
 * of each animate, so show_prompt, submit and cancel check it to skip a second open or close. Only
 * a link that validate_magnet_uri accepts is cleared from the input and passed to the opener. The
 * effect stays disabled except while animating, and each animation's end lifts the height cap and
 * hides the banner after a close.
 */
#include "ui/targets/magnet_prompt.h"

#include "session/targets/magnet_link.h"
#include "session/targets/torrent_opener.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

constexpr int OPEN_MS = 160;
constexpr int CLOSE_MS = 140;

}  // namespace

MagnetPrompt::MagnetPrompt(const std::string& language, TorrentOpener& opener, OpenTargetHost& host,
                           QWidget* parent)
    : QFrame(parent), language_(language), opener_(opener), host_(host) {
  setObjectName(QStringLiteral("magnetPrompt"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 12);
  layout->setSpacing(8);

  title_ = new QLabel(qs(t_in(language_, "magnet_prompt_title")), this);
  title_->setObjectName(QStringLiteral("magnetPromptTitle"));
  layout->addWidget(title_);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  input_ = new QLineEdit(this);
  input_->setObjectName(QStringLiteral("magnetInput"));
  input_->setPlaceholderText(QStringLiteral("magnet:?xt=urn:btih:..."));
  input_->setClearButtonEnabled(false);
  // The paste button sits inside the input's frame, at its right end; the
  // text stops short of it.
  paste_ = new QToolButton(input_);
  paste_->setObjectName(QStringLiteral("magnetPaste"));
  paste_->setText(qs(t_in(language_, "magnet_prompt_paste")));
  paste_->setCursor(Qt::PointingHandCursor);
  // NoFocus keeps the keyboard focus in the input when the button is clicked.
  paste_->setFocusPolicy(Qt::NoFocus);
  // A layout set on the line edit itself places the button, and the stretch pushes it to the right
  // end.
  auto* inside = new QHBoxLayout(input_);
  inside->setContentsMargins(0, 3, 4, 3);
  inside->addStretch(1);
  inside->addWidget(paste_);
  // The right text margin is the button's width plus 6 px, e.g. a 50 px button leaves 56 px, so
  // typed text never runs under it.
  input_->setTextMargins(0, 0, paste_->sizeHint().width() + 6, 0);
  row->addWidget(input_, 1);

  next_ = new QPushButton(qs(t_in(language_, "magnet_prompt_next")), this);
  next_->setObjectName(QStringLiteral("primaryButton"));
  next_->setCursor(Qt::PointingHandCursor);
  row->addWidget(next_);
  cancel_ = new QPushButton(qs(t_in(language_, "dialog_cancel")), this);
  cancel_->setObjectName(QStringLiteral("secondaryButton"));
  cancel_->setCursor(Qt::PointingHandCursor);
  row->addWidget(cancel_);
  layout->addLayout(row);

  connect(paste_, &QToolButton::clicked, this, [this] { paste(); });
  connect(input_, &QLineEdit::returnPressed, this, [this] { submit(); });
  connect(next_, &QPushButton::clicked, this, [this] { submit(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });

  auto* effect = new QGraphicsOpacityEffect(this);
  effect->setEnabled(false);  // only while animating: an effect renders through a pixmap
  setGraphicsEffect(effect);
  // The banner starts hidden; the first show_prompt opens it.
  hide();
}

void MagnetPrompt::show_prompt(const QString& preset) {
  // An empty preset leaves whatever text was kept from before.
  if (!preset.isEmpty()) input_->setText(preset);
  // When already open or opening, no new animation starts; only the focus and selection are set.
  if (!open_) animate(true);
  focus_input();
}

void MagnetPrompt::paste() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  // A missing clipboard is treated like an empty one and leaves the input unchanged.
  const QString text = clipboard != nullptr ? clipboard->text().trimmed() : QString();
  if (text.isEmpty()) return;
  input_->setText(text);
  // The cursor goes to the end of the pasted text.
  input_->setCursorPosition(static_cast<int>(text.size()));
  input_->setFocus(Qt::OtherFocusReason);
}

void MagnetPrompt::submit() {
  const std::string text = trim(u8(input_->text()));
  if (text.empty()) return;
  // Only the trimmed text is checked, and the opener receives the link returned by the check, not
  // the raw text.
  const auto [valid, link] = validate_magnet_uri(text);
  if (!valid) {
    host_.warn_error(t_in(language_, "dialog_invalid_magnet"));
    // The box is window-modal: the input has the focus again once it closes.
    focus_input();
    return;
  }
  // Clearing comes before the close, so the next open starts empty; the link is routed after the
  // close has begun.
  input_->clear();
  if (open_) animate(false);
  opener_.route_magnet(link);
}

void MagnetPrompt::cancel() {
  if (open_) animate(false);
}

void MagnetPrompt::focus_input() {
  input_->setFocus(Qt::OtherFocusReason);
  input_->selectAll();
}

// Height and opacity together; a new open or close takes over from wherever
// the running one has got to.
void MagnetPrompt::animate(bool open) {
  open_ = open;
  auto* effect = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  // A hidden banner starts from zero height and zero opacity. A visible one starts from its
  // current height, and from the effect's opacity only while the effect is enabled, since a
  // disabled effect means the banner is fully shown.
  const int from_height = isHidden() ? 0 : height();
  const double from_opacity = isHidden() ? 0.0 : (effect->isEnabled() ? effect->opacity() : 1.0);
  // Stopping and deleting the previous group also drops its finished handler, so a close reversed
  // into an open never ends by hiding the banner.
  if (animation_ != nullptr) animation_->stop();
  delete animation_;
  animation_ = new QParallelAnimationGroup(this);
  const int duration = open ? OPEN_MS : CLOSE_MS;

  auto* height_step = new QPropertyAnimation(this, "maximumHeight", animation_);
  height_step->setDuration(duration);
  height_step->setEasingCurve(QEasingCurve::OutCubic);
  height_step->setStartValue(from_height);
  // An open targets the banner's natural height from sizeHint; a close targets zero.
  height_step->setEndValue(open ? sizeHint().height() : 0);
  auto* fade_step = new QPropertyAnimation(effect, "opacity", animation_);
  fade_step->setDuration(duration);
  fade_step->setStartValue(from_opacity);
  fade_step->setEndValue(open ? 1.0 : 0.0);

  // The start values are applied before show so no frame appears at full height or opacity.
  effect->setOpacity(from_opacity);
  effect->setEnabled(true);
  setMaximumHeight(from_height);
  if (open) show();
  connect(animation_, &QParallelAnimationGroup::finished, this, [this, effect, open] {
    effect->setEnabled(false);
    // Once done, the height cap is lifted so the banner can resize with its content again.
    setMaximumHeight(QWIDGETSIZE_MAX);
    if (!open) hide();
  });
  animation_->start();
}

}  // namespace qm
