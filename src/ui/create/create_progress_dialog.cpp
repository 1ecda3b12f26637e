/*
 * Shows torrent creation progress in a window-modal dialog. The bar starts as a busy indicator
 * (range 0 to 0) and switches to a 0 to 1000 scale on the first update that has a positive byte
 * total. Cancel, Escape and the close button all go through `reject`, which asks to cancel by
 * emitting `cancel_requested` instead of closing. Only `finish` marks the dialog done, and after
 * that `reject` really closes it.
 */
#include "ui/create/create_progress_dialog.h"

#include "utils/format.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// Ten steps per percent: 250 of 1000 bytes hashed gives 0.25 × 1000 = 250, shown as 25%.
constexpr int BAR_STEPS = 1000;

}  // namespace

CreateProgressDialog::CreateProgressDialog(const std::string& language, QWidget* parent)
    : QDialog(parent), language_(language) {
  setObjectName(QStringLiteral("createProgressDialog"));
  setWindowTitle(qs(t_in(language_, "create_title")));
  setWindowModality(Qt::WindowModal);
  setMinimumWidth(480);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(qs(t_in(language_, "create_progress_text")), this);
  text->setWordWrap(true);
  layout->addWidget(text);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  counts_ = new QLabel(this);
  counts_->setObjectName(QStringLiteral("createProgressCounts"));
  counts_->setWordWrap(true);
  layout->addWidget(counts_);
  auto* buttons = new QDialogButtonBox(this);
  cancel_ = buttons->addButton(qs(t_in(language_, "dialog_cancel")), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, this, &CreateProgressDialog::reject);
}

void CreateProgressDialog::show_progress(int files_hashed, int files_total, qint64 bytes_hashed, qint64 bytes_total) {
  // With no positive total there is no fraction to show, so the bar stays busy and the counts keep
  // their earlier text.
  if (bytes_total <= 0) return;
  // The switch from busy to the percentage scale happens only once.
  if (bar_->maximum() != BAR_STEPS) {
    bar_->setRange(0, BAR_STEPS);
    bar_->setFormat(QStringLiteral("%p%"));
    bar_->setTextVisible(true);
  }
  bar_->setValue(static_cast<int>(static_cast<double>(bytes_hashed) / static_cast<double>(bytes_total) * BAR_STEPS));
  counts_->setText(qs(t_in(language_, "create_progress_counts",
                           {{"processed", std::to_string(files_hashed)},
                            {"count", std::to_string(files_total)},
                            {"done", format_bytes(static_cast<double>(bytes_hashed))},
                            {"total", format_bytes(static_cast<double>(bytes_total))}})));
}

void CreateProgressDialog::finish() {
  // Setting the flag first means any later `reject` call closes the dialog plainly instead of
  // asking to cancel.
  finished_ = true;
  QDialog::reject();
}

void CreateProgressDialog::reject() {
  if (finished_) {
    QDialog::reject();
    return;
  }
  // Further requests are ignored while a cancel is pending; Cancel is disabled and relabelled so
  // the user sees that the request was taken.
  if (cancelling_) return;
  cancelling_ = true;
  cancel_->setEnabled(false);
  cancel_->setText(qs(t_in(language_, "create_cancelling")));
  emit cancel_requested();
}

}  // namespace qm
