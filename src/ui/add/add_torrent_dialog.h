#pragma once
// The add dialog: the file tree with check boxes and a filter on the left;
// the source notice, the content name, the save folder with its drive and
// disk usage and the two switches on the right (or, for unsafe metadata,
// the security block in their place). It shows what the add flows tell it
// and forwards the user's input; the rules live in the file tree model, the
// add rules and the flows.
#include "session/add/add_dialog_view.h"
#include "session/add/add_rules.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <string>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;

namespace qm {

class FileTreeFilterModel;
class FileTreeModel;

class AddTorrentDialog final : public QDialog, public AddDialogView {
  Q_OBJECT

 public:
  // `theme` is "dark" or "light" (anything else counts as dark).
  AddTorrentDialog(const AddDialogSetup& setup, const std::string& theme, QWidget* parent = nullptr);
  ~AddTorrentDialog() override;

  // AddDialogView
  FileTreeModel& files() override { return *files_; }
  void set_labels(const std::string& files_text, const std::string& size_text) override;
  void set_waiting(bool waiting) override;
  void set_source_notice(const SourceTrust& trust) override;
  void set_security_blocked(const std::string& reason, const std::vector<std::string>& unsafe_paths,
                            const std::vector<std::string>& special_links) override;
  [[nodiscard]] bool security_blocked() const override { return blocked_; }
  void _set_files(const std::vector<TorrentFileEntry>& files, const std::string& placeholder = {}) override;
  void set_content_name(const std::string& name) override;
  [[nodiscard]] bool name_edited() const override { return name_edited_; }
  void set_ok_enabled(bool enabled) override;
  bool run(AddAcceptCheck& check) override;
  [[nodiscard]] AddChoices choices() const override;

  // The OK button's handling: refused while blocked; a refusal of the
  // check is warned about and the dialog stays open.
  void try_accept();
  // The drive list in the chooser (replaces the system's; tests and shots).
  void set_drives(const std::vector<std::string>& drives);

  // Parts for tests and screenshots.
  [[nodiscard]] QTreeView* tree() const { return tree_; }
  [[nodiscard]] QLineEdit* filter_input() const { return filter_; }
  [[nodiscard]] QLineEdit* name_input() const { return name_; }
  [[nodiscard]] QLineEdit* path_input() const { return path_; }
  [[nodiscard]] QComboBox* drive_chooser() const { return drives_box_; }
  [[nodiscard]] QPushButton* ok_button() const { return ok_; }
  [[nodiscard]] QPushButton* cancel_button() const { return cancel_; }
  [[nodiscard]] QPushButton* select_all_button() const { return select_all_; }
  [[nodiscard]] QPushButton* unselect_all_button() const { return unselect_all_; }
  [[nodiscard]] QToolButton* subfolder_switch() const { return subfolder_; }
  [[nodiscard]] QToolButton* start_switch() const { return start_; }
  [[nodiscard]] QLabel* disk_text() const { return disk_text_; }
  [[nodiscard]] QLabel* shortage_text() const { return shortage_; }
  [[nodiscard]] QProgressBar* disk_bar() const { return disk_bar_; }
  [[nodiscard]] QLabel* info_line() const { return info_; }
  [[nodiscard]] QLabel* notice_title() const { return notice_title_; }
  [[nodiscard]] QLabel* notice_text() const { return notice_text_; }
  [[nodiscard]] QFrame* security_block() const { return security_; }
  // The warning of the last refused OK (empty when none), and its box.
  [[nodiscard]] const QString& last_warning() const { return last_warning_; }
  [[nodiscard]] QMessageBox* warning_box() const { return warning_box_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  [[nodiscard]] QString tr_key(const char* key) const;
  QWidget* build_left();
  QWidget* build_right();
  QWidget* build_security();
  void apply_style();
  void fit_to_screen();
  void refresh_toggles();
  void refresh_disk_usage();
  void refresh_info_line();
  void drive_chosen(int row);
  void choose_folder();

  std::string language_;
  std::string theme_;
  bool waiting_ = false;
  bool blocked_ = false;
  bool name_edited_ = false;
  bool selecting_drive_ = false;
  bool split_done_ = false;
  QString files_text_;
  QString size_text_;
  QString last_warning_;
  AddAcceptCheck* check_ = nullptr;
  std::vector<std::string> drives_;

  FileTreeModel* files_ = nullptr;
  FileTreeFilterModel* filtered_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QLabel* info_ = nullptr;
  QPushButton* select_all_ = nullptr;
  QPushButton* unselect_all_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QTreeView* tree_ = nullptr;
  QWidget* right_content_ = nullptr;
  QFrame* notice_ = nullptr;
  QLabel* notice_title_ = nullptr;
  QLabel* notice_text_ = nullptr;
  QLabel* notice_url_ = nullptr;
  QToolButton* notice_toggle_ = nullptr;
  QLabel* notice_details_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* path_ = nullptr;
  QComboBox* drives_box_ = nullptr;
  QProgressBar* disk_bar_ = nullptr;
  QLabel* disk_text_ = nullptr;
  QLabel* shortage_ = nullptr;
  QToolButton* subfolder_ = nullptr;
  QToolButton* start_ = nullptr;
  QFrame* security_ = nullptr;
  QLabel* security_title_ = nullptr;
  QLabel* security_message_ = nullptr;
  QLabel* security_details_ = nullptr;
  QLabel* security_hint_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPointer<QMessageBox> warning_box_;
};

}  // namespace qm
