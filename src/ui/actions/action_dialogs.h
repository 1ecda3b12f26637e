#pragma once
// The small editors of the list's actions: the Name cell's rename editor,
// the per-torrent speed limits and the seed queue's upload target.
#include <QDialog>
#include <QStyledItemDelegate>

#include <cstdint>
#include <optional>
#include <string>

class QComboBox;
class QSpinBox;

namespace qm {

// A one-line editor of at most 120 characters over the Name cell, filled
// with the display name and fully selected. It tells when it opens and
// closes, so the refresh timer can wait while the user types.
class NameEditDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  NameEditDelegate(std::string language, QObject* parent) : QStyledItemDelegate(parent), language_(std::move(language)) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 signals:
  // The editor opened over a Name cell, and went away (committed or cancelled).
  void editor_opened() const;
  void editor_closed() const;

 private:
  std::string language_;
};

class LimitsDialog final : public QDialog {
  Q_OBJECT

 public:
  // Empty values leave a field at 0 (the targets differ).
  LimitsDialog(const std::string& language, std::optional<long long> dl_kb, std::optional<long long> ul_kb,
               QWidget* parent);
  [[nodiscard]] long long download_kb() const;
  [[nodiscard]] long long upload_kb() const;

 private:
  QSpinBox* download_ = nullptr;
  QSpinBox* upload_ = nullptr;
};

class SeedTargetDialog final : public QDialog {
  Q_OBJECT

 public:
  SeedTargetDialog(const std::string& language, std::optional<std::int64_t> stored_bytes, QWidget* parent);
  [[nodiscard]] std::int64_t target_bytes() const;

 private:
  QSpinBox* amount_ = nullptr;
  QComboBox* unit_ = nullptr;
};

}  // namespace qm
