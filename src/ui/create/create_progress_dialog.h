#pragma once
// The window-modal dialog shown while a torrent is created: the files and
// bytes hashed so far on a bar, and Cancel.
#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qm {

class CreateProgressDialog final : public QDialog {
  Q_OBJECT

 public:
  CreateProgressDialog(const std::string& language, QWidget* parent = nullptr);

  // The bar runs endlessly until the totals are known.
  void show_progress(int files_hashed, int files_total, qint64 bytes_hashed, qint64 bytes_total);
  // Closes the dialog without asking to cancel.
  void finish();

  [[nodiscard]] QProgressBar* bar() const { return bar_; }
  [[nodiscard]] QLabel* counts() const { return counts_; }
  [[nodiscard]] QPushButton* cancel_button() const { return cancel_; }

  // Cancel, Escape and the close button ask to cancel once.
  void reject() override;

 signals:
  void cancel_requested();

 private:
  std::string language_;
  QProgressBar* bar_ = nullptr;
  QLabel* counts_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool cancelling_ = false;
  bool finished_ = false;
};

}  // namespace qm
