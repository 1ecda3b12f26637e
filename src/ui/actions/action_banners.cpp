/*
 * Builds the two banners over the torrent list from one shared frame style, one wrapping label and
 * a row of buttons. The file-path banner hides itself through a single-shot timer when its time
 * runs out or when Hide is pressed, and its Copy button puts the stored copy text on the
 * clipboard. The queue-action banner remembers the text the user hid and keeps that same text
 * hidden on later calls. Both `text()` methods report only what is on screen: an empty string
 * while the banner is hidden.
 */
#include "ui/actions/action_banners.h"

#include "utils/i18n.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace qm {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The banners' frame and buttons, tinted with the accent colour.
QString banner_style(const QString& name) {
  // `%1` becomes the banner's object name, so these rules reach only that banner and the buttons
  // inside it, not other frames in the panel.
  return QStringLiteral(
             "#%1 { border: 1px solid #6D4CFF; border-radius: 8px; }"
             "#%1 QPushButton { padding: 5px 14px; border: 1px solid #6D4CFF; border-radius: 6px;"
             " color: #6D4CFF; background: transparent; }"
             "#%1 QPushButton:hover { background: rgba(109, 76, 255, 0.12); }")
      .arg(name);
}

// The label gets stretch 1 and the buttons stretch 0, so the text takes the spare width and wraps
// while the buttons keep their natural size.
QLabel* banner_label(QFrame* banner, QHBoxLayout* layout) {
  layout->setContentsMargins(10, 6, 6, 6);
  layout->setSpacing(6);
  auto* label = new QLabel(banner);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label, 1);
  return label;
}

QPushButton* banner_button(QFrame* banner, QHBoxLayout* layout, const std::string& text, const char* name) {
  auto* button = new QPushButton(qs(text), banner);
  button->setObjectName(QString::fromLatin1(name));
  button->setCursor(Qt::PointingHandCursor);
  // Top alignment keeps the buttons on the first line when the label wraps onto several lines.
  layout->addWidget(button, 0, Qt::AlignTop);
  return button;
}

}  // namespace

FilePathBanner::FilePathBanner(const std::string& language, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("filePathBanner"));
  setStyleSheet(banner_style(objectName()));
  auto* layout = new QHBoxLayout(this);
  text_ = banner_label(this, layout);
  copy_ = banner_button(this, layout, t_in(language, "path_banner_copy"), "filePathCopy");
  hide_ = banner_button(this, layout, t_in(language, "path_banner_hide"), "filePathHide");
  // Single-shot, so each start hides the banner exactly once when the time runs out, unless Hide
  // or a new text gets there first.
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(SHOWN_MS);
  connect(timer_, &QTimer::timeout, this, &QWidget::hide);
  connect(copy_, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(copy_text_); });
  connect(hide_, &QPushButton::clicked, this, [this] {
    // Stopping the timer leaves no timeout pending after a manual hide.
    timer_->stop();
    hide();
  });
  // Starts hidden until the first `show_paths` call.
  hide();
}

void FilePathBanner::show_paths(const std::string& text, const std::string& copy_text) {
  text_->setText(qs(text));
  copy_text_ = qs(copy_text);
  show();
  // `start()` on a running timer restarts it, so a second call within the time gives the new text
  // its full 60 s.
  timer_->start();
}

QString FilePathBanner::text() const { return isHidden() ? QString() : text_->text(); }

QueueActionBanner::QueueActionBanner(const std::string& language, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("queueActionBanner"));
  setStyleSheet(banner_style(objectName()));
  auto* layout = new QHBoxLayout(this);
  text_ = banner_label(this, layout);
  hide_ = banner_button(this, layout, t_in(language, "queue_action_banner_hide"), "queueActionHide");
  connect(hide_, &QPushButton::clicked, this, [this] {
    // Stores the text that was on screen when Hide was pressed, which `show_actions` then keeps
    // hidden.
    dismissed_ = shown_;
    hide();
  });
  hide();
}

void QueueActionBanner::show_actions(const std::string& text) {
  shown_ = text;
  // Example: "A" is shown and hidden, so `dismissed_` is "A". A later "A" stays hidden. "B" clears
  // the dismissal and shows, so a later "A" shows again. An empty text also clears the dismissal
  // while hiding the banner.
  if (!dismissed_.empty() && dismissed_ != text) dismissed_.clear();
  text_->setText(qs(text));
  setVisible(!text.empty() && dismissed_ != text);
}

QString QueueActionBanner::text() const { return isHidden() ? QString() : text_->text(); }

}  // namespace qm
