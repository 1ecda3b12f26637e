#pragma once
// Where every target ends: the command line, a second launch, the open
// dialog, the magnet prompt and a drop on the window. A target is
// classified, then routed: to the add dialog while it is switched on and
// present, otherwise added directly (duplicates merged, existing data found
// and seeded, the torrent remembered, resumed and announced). A .torrent
// path that does not exist yet is tried once more after 500 ms: a browser
// may hand its download over before the file is complete.
#include "core/records.h"
#include "session/existing_data/duplicate_torrents.h"
#include "utils/json.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QMimeData;

namespace qm {

class EngineHost;
class SaveLocations;
class TorrentCap;
class SessionPersistence;
struct ListRuntimeState;

inline constexpr std::chrono::milliseconds OPEN_TARGET_RETRY_DELAY{500};

// The window's side of opening: besides the duplicate question, bringing
// itself forward, the two boxes and the "added" notice.
class OpenTargetHost : public DuplicatePrompt {
 public:
  // A warning box titled dialog_error.
  virtual void warn_error(const std::string& text) = 0;
  // A critical box titled dialog_error.
  virtual void critical_error(const std::string& text) = 0;
  // The "added" notification (notify_added_title / notify_added_text).
  virtual void notify_added(const std::string& name) = 0;
  // A torrent went into the list: the list is used and is redrawn.
  virtual void torrent_added(const std::string& info_hash) = 0;
};

// The add dialog's flows; until the dialog exists the opener adds directly.
class AddDialogFlows {
 public:
  virtual ~AddDialogFlows() = default;
  virtual void _prompt_add_magnet(const std::string& magnet) = 0;
  virtual void _prompt_add_torrent(const std::string& path) = 0;

 protected:
  AddDialogFlows() = default;
  AddDialogFlows(const AddDialogFlows&) = default;
  AddDialogFlows& operator=(const AddDialogFlows&) = default;
};

enum class AutoAddStatus { added, duplicate, limit, invalid, error };
[[nodiscard]] const char* auto_add_status_word(AutoAddStatus status);

struct AutoAddResult {
  AutoAddStatus status = AutoAddStatus::error;
  std::string info_hash;        // with `added`
  bool path_found = false;      // existing data was found
  bool missing_source = false;  // metadata was read and no existing data found
  std::string save_path;        // with `added`: the folder the torrent was added with
};

struct AutoAddOptions {
  std::optional<std::string> save_path;
  bool interactive = true;
  bool notify = true;
  bool show_errors = true;
  bool show_limit_warning = true;
  bool pause_if_missing = false;
  // Pieces another client had in `save_path` (AddTorrentFileOptions::
  // have_pieces): the data is taken where it is, without a search.
  std::string have_pieces;
};

class TorrentOpener final : public QObject {
  Q_OBJECT

 public:
  // Every reference must outlive this object; `session` may be null (the
  // session store could not open: nothing is remembered, no duplicate is
  // asked about).
  TorrentOpener(Json& config, ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session,
                SaveLocations& locations, OpenTargetHost& host, QObject* parent = nullptr);
  ~TorrentOpener() override;

  // Null: targets are added directly.
  void set_add_dialog(AddDialogFlows* flows) { dialog_ = flows; }
  // The torrent cap asked before and after every add (null: no cap).
  void set_torrent_cap(TorrentCap* cap) { cap_ = cap; }
  [[nodiscard]] TorrentCap* torrent_cap() const { return cap_; }

  // True when the target was taken. A missing .torrent path is tried again
  // once after OPEN_TARGET_RETRY_DELAY (then `retry` is on).
  bool open_torrent_path(const std::string& target, bool retry = false);
  // The routing rule: the dialog while `ui.show_add_dialog` is on and there
  // is one, else the direct add.
  void route_magnet(const std::string& magnet);
  void route_torrent_file(const std::string& path);
  // A dropped .torrent file: the dialog whatever the switch says (the
  // direct add while there is none).
  void _prompt_add_torrent(const std::string& path);

  // Drag and drop: a drag is welcome when it carries URLs or text. A drop
  // opens each local .torrent file among its URLs, in order; without URLs,
  // text beginning with "magnet:" is routed. Other content is ignored.
  [[nodiscard]] static bool accepts_drag(const QMimeData& data);
  void handle_drop(const QMimeData& data);

  void _auto_add_magnet(const std::string& magnet, const std::optional<std::string>& save_path = std::nullopt);
  AutoAddResult _auto_add_torrent(const std::string& path, const AutoAddOptions& options = {});

 private:
  [[nodiscard]] bool dialog_wanted() const;
  [[nodiscard]] std::string add_save_path(const std::optional<std::string>& given) const;
  [[nodiscard]] std::string language() const;

  Json& config_;
  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
  SaveLocations& locations_;
  OpenTargetHost& host_;
  std::unique_ptr<DuplicateTorrents> duplicates_;  // null without a session
  AddDialogFlows* dialog_ = nullptr;
  TorrentCap* cap_ = nullptr;
};

}  // namespace qm
