#pragma once
// What the add flows need of the add dialog: it shows what they tell it,
// holds the file tree (whose rules are the model's), asks them before it
// accepts, and hands back the user's choices. The window's dialog is one
// implementation; the flows never see a widget.
#include "core/records.h"
#include "session/add/add_rules.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class FileTreeModel;

// The user's choices once the dialog is accepted.
struct AddChoices {
  std::vector<int> priorities;  // one per file in the metadata's order: 1 wanted, 0 skipped
  std::string save_path;        // trimmed
  std::string content_name;     // trimmed
  bool start_after = true;
  bool create_subfolder_for_flat = false;
};

// What the dialog starts with.
struct AddDialogSetup {
  TorrentInspection metadata;  // or a placeholder record
  std::string save_path;
  std::string title;
  std::string language;
  bool create_subfolder_for_flat = false;
};

// Asked by the dialog when the user presses OK: a text to warn about keeps
// the dialog open.
class AddAcceptCheck {
 public:
  virtual ~AddAcceptCheck() = default;
  [[nodiscard]] virtual std::optional<std::string> refusal(const AddChoices& choices, const FileTreeModel& files) = 0;

 protected:
  AddAcceptCheck() = default;
  AddAcceptCheck(const AddAcceptCheck&) = default;
  AddAcceptCheck& operator=(const AddAcceptCheck&) = default;
};

class AddDialogView {
 public:
  virtual ~AddDialogView() = default;

  [[nodiscard]] virtual FileTreeModel& files() = 0;
  // The info line's two texts; `waiting` shows the magnet's waiting look
  // (read-only name, tree and filter disabled, OK disabled).
  virtual void set_labels(const std::string& files_text, const std::string& size_text) = 0;
  virtual void set_waiting(bool waiting) = 0;
  virtual void set_source_notice(const SourceTrust& trust) = 0;
  virtual void set_security_blocked(const std::string& reason, const std::vector<std::string>& unsafe_paths,
                                    const std::vector<std::string>& special_links) = 0;
  [[nodiscard]] virtual bool security_blocked() const = 0;
  // Rebuilds the tree (the single top-level folder expanded).
  virtual void _set_files(const std::vector<TorrentFileEntry>& files, const std::string& placeholder = {}) = 0;
  virtual void set_content_name(const std::string& name) = 0;
  // Whether the user has edited the name.
  [[nodiscard]] virtual bool name_edited() const = 0;
  virtual void set_ok_enabled(bool enabled) = 0;
  // Shows the dialog modally; true when it was accepted (OK passed `check`).
  virtual bool run(AddAcceptCheck& check) = 0;
  [[nodiscard]] virtual AddChoices choices() const = 0;

 protected:
  AddDialogView() = default;
  AddDialogView(const AddDialogView&) = default;
  AddDialogView& operator=(const AddDialogView&) = default;
};

class AddDialogFactory {
 public:
  virtual ~AddDialogFactory() = default;
  [[nodiscard]] virtual std::unique_ptr<AddDialogView> create(const AddDialogSetup& setup) = 0;

 protected:
  AddDialogFactory() = default;
  AddDialogFactory(const AddDialogFactory&) = default;
  AddDialogFactory& operator=(const AddDialogFactory&) = default;
};

}  // namespace qm
