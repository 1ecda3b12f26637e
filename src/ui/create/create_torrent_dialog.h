#pragma once
// The dialog that collects a new torrent's source, output and settings. It
// shows and forwards: the recent sources, the suggested output, the checks
// on Create and the options come from CreateTorrentForm.
#include "session/creation/create_form.h"
#include "utils/json.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qm {

class CreateTorrentDialog final : public QDialog {
  Q_OBJECT

 public:
  // `config` gives the texts' language and the remembered paths; it must
  // outlive the dialog.
  explicit CreateTorrentDialog(const Json& config, QWidget* parent = nullptr);

  [[nodiscard]] std::string source_path() const;
  [[nodiscard]] std::string output_path() const;
  [[nodiscard]] std::vector<std::string> trackers() const;
  [[nodiscard]] std::vector<std::string> web_seeds() const;
  [[nodiscard]] std::string comment_text() const;
  [[nodiscard]] bool start_after() const;
  [[nodiscard]] bool private_torrent() const;
  [[nodiscard]] bool save_file_order() const;
  [[nodiscard]] bool create_with_encryption() const;
  [[nodiscard]] std::int64_t piece_size() const;
  // Everything as typed (after Create: with the final output path).
  [[nodiscard]] CreateFormValues values() const;

  // Puts a source in (at the top of the list when it is not there yet).
  void select_source(const std::string& source);

  [[nodiscard]] QComboBox* source_box() const { return source_; }
  [[nodiscard]] QLineEdit* output_edit() const { return output_; }
  [[nodiscard]] QPlainTextEdit* trackers_edit() const { return trackers_; }
  [[nodiscard]] QPlainTextEdit* web_seeds_edit() const { return web_seeds_; }
  [[nodiscard]] QLineEdit* description_edit() const { return description_; }
  [[nodiscard]] QComboBox* piece_box() const { return piece_; }
  [[nodiscard]] QCheckBox* private_box() const { return private_; }
  [[nodiscard]] QCheckBox* start_box() const { return start_; }
  [[nodiscard]] QPushButton* create_button() const { return create_; }

  // Create: a failed check shows a warning and keeps the dialog open.
  void accept() override;

 private:
  void build();
  void choose_source(bool folder);
  void choose_output();
  void source_text_changed(const QString& text);
  void warn(const std::string& text);

  const Json& config_;
  const std::string language_;
  CreateTorrentForm form_;

  QComboBox* source_ = nullptr;
  QLineEdit* output_ = nullptr;
  QPlainTextEdit* trackers_ = nullptr;
  QPlainTextEdit* web_seeds_ = nullptr;
  QLineEdit* description_ = nullptr;
  QCheckBox* start_ = nullptr;
  QCheckBox* order_ = nullptr;
  QCheckBox* private_ = nullptr;
  QCheckBox* encrypt_ = nullptr;
  QComboBox* piece_ = nullptr;
  QLineEdit* site_ = nullptr;
  QLineEdit* rss_ = nullptr;
  QLineEdit* related_ = nullptr;
  QPushButton* create_ = nullptr;
};

}  // namespace qm
