/*
 * Builds the Name cell's rename editor and the speed-limit and seed-target dialogs. The dialogs
 * only collect numbers. The caller reads `download_kb`/`upload_kb` or `target_bytes` after the
 * shared OK/Cancel box has accepted the dialog. The rename delegate emits a signal when it creates
 * an editor and another when it destroys one, so a listener can tell when an edit is in progress.
 */
#include "ui/actions/action_dialogs.h"

#include "session/actions/edit_rules.h"
#include "session/queue/download_queue.h"
#include "utils/i18n.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qm {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A missing value shows as 0. Any stored value is clamped into the spin box's 0…LIMIT_MAX_KB range
// first, so a negative value shows as 0 and an oversized one shows as the maximum.
QSpinBox* limit_field(std::optional<long long> value, QWidget* parent) {
  auto* field = new QSpinBox(parent);
  field->setRange(0, static_cast<int>(LIMIT_MAX_KB));
  field->setSingleStep(LIMIT_STEP_KB);
  field->setValue(static_cast<int>(std::clamp<long long>(value.value_or(0), 0, LIMIT_MAX_KB)));
  field->setMinimumWidth(160);
  return field;
}

// OK and Cancel take translated texts and map to accept/reject, so the caller's `accepted` handler
// runs only on OK.
QDialogButtonBox* ok_cancel(QDialog* dialog, const std::string& language) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(qs(t_in(language, "dialog_ok")));
  buttons->button(QDialogButtonBox::Cancel)->setText(qs(t_in(language, "dialog_cancel")));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// Every editor creation emits `editor_opened`. The matching `editor_closed` comes from
// `destroyEditor`, after the base class has disposed of the editor.
QWidget* NameEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                        const QModelIndex& /*index*/) const {
  auto* editor = new QLineEdit(parent);
  editor->setObjectName(QStringLiteral("torrentRenameEditor"));
  editor->setMaxLength(TORRENT_NAME_MAX_CHARS);
  editor->setPlaceholderText(qs(t_in(language_, "rename_torrent_placeholder")));
  // `emit` works inside a const method because the signals are declared const.
  emit editor_opened();
  return editor;
}

void NameEditDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  QStyledItemDelegate::destroyEditor(editor, index);
  emit editor_closed();
}

void NameEditDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* line = qobject_cast<QLineEdit*>(editor);
  // Any editor that is not a line edit is left unfilled.
  if (line == nullptr) return;
  line->setText(index.data(Qt::EditRole).toString());
  // Selecting the whole text lets the first keystroke replace the old name completely.
  line->selectAll();
}

LimitsDialog::LimitsDialog(const std::string& language, std::optional<long long> dl_kb, std::optional<long long> ul_kb,
                           QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("limitsDialog"));
  setWindowTitle(qs(t_in(language, "limits_title")));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  download_ = limit_field(dl_kb, this);
  upload_ = limit_field(ul_kb, this);
  form->addRow(qs(t_in(language, "limits_download")), download_);
  form->addRow(qs(t_in(language, "limits_upload")), upload_);
  layout->addLayout(form);
  layout->addWidget(ok_cancel(this, language));
}

long long LimitsDialog::download_kb() const { return download_->value(); }
long long LimitsDialog::upload_kb() const { return upload_->value(); }

SeedTargetDialog::SeedTargetDialog(const std::string& language, std::optional<std::int64_t> stored_bytes,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("seedTargetDialog"));
  setWindowTitle(qs(t_in(language, "seed_queue_target_title")));
  // `seed_target_display` splits the stored byte count into the amount and the unit that are
  // shown.
  const SeedTargetDisplay shown = seed_target_display(stored_bytes);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  amount_ = new QSpinBox(this);
  amount_->setRange(1, 10'000'000);
  amount_->setSingleStep(10);
  // The amount is clamped to the spin box's 1…10,000,000 range, so a target outside it shows as
  // that bound.
  amount_->setValue(static_cast<int>(std::clamp<std::int64_t>(shown.amount, 1, 10'000'000)));
  unit_ = new QComboBox(this);
  unit_->addItem(qs(t_in(language, "seed_queue_target_unit_mb")), QVariant::fromValue<qlonglong>(BYTES_MB));
  unit_->addItem(qs(t_in(language, "seed_queue_target_unit_gb")), QVariant::fromValue<qlonglong>(BYTES_GB));
  unit_->addItem(qs(t_in(language, "seed_queue_target_unit_tb")), QVariant::fromValue<qlonglong>(BYTES_TB));
  // MB selects item 0 and TB selects item 2. Any other unit falls back to item 1, the GB entry.
  unit_->setCurrentIndex(shown.unit == BYTES_MB ? 0 : shown.unit == BYTES_TB ? 2 : 1);
  form->addRow(qs(t_in(language, "seed_queue_target_value")), amount_);
  form->addRow(qs(t_in(language, "seed_queue_target_unit")), unit_);
  layout->addLayout(form);
  auto* hint = new QLabel(qs(t_in(language, "seed_queue_target_hint")), this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  layout->addWidget(ok_cancel(this, language));
}

std::int64_t SeedTargetDialog::target_bytes() const {
  // Each unit item stores its byte size as data. The amount is widened to 64 bits before the
  // product, so for example 5 with the GB item gives 5 × BYTES_GB without int overflow.
  return static_cast<std::int64_t>(amount_->value()) * unit_->currentData().toLongLong();
}

}  // namespace qm
