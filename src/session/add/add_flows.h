#pragma once
// The two ways a torrent goes through the add dialog. A .torrent file is
// inspected (unsafe metadata shows the dialog blocked and adds nothing),
// shown, and added only on OK with the chosen files, folder, name and start
// switch; existing data is found and seeded. A magnet link is added at once
// in upload mode, hidden from the list, while the dialog waits for its
// metadata (asked for every 700 ms); OK places it as chosen, Cancel removes
// it and its stored entry. When the torrent's data lies in a folder named a
// little differently from its root, the root takes the folder's name
// (retried while the engine is not ready for it) and the data is rechecked
// a few times while the engine settles.
#include "session/add/add_dialog_view.h"
#include "session/add/add_rules.h"
#include "session/existing_data/existing_data_search.h"
#include "session/targets/torrent_opener.h"
#include "utils/i18n.h"
#include "utils/json.h"

#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace qm {

class DuplicateTorrents;
class EngineHost;
class SaveLocations;
class SessionPersistence;
struct ListRuntimeState;

inline constexpr std::chrono::milliseconds MAGNET_METADATA_POLL{700};
// When renaming the root to the local folder's name fails, it is tried again
// after each of these delays (from the add) until one attempt succeeds.
inline constexpr std::array<std::chrono::milliseconds, 2> SEED_RENAME_RETRY_DELAYS{std::chrono::milliseconds(450),
                                                                                   std::chrono::milliseconds(1200)};
// After a successful rename the data is rechecked at once and again after
// each of these delays: a recheck asked while the engine is still checking
// or renaming is dropped by it.
inline constexpr std::array<std::chrono::milliseconds, 3> SEED_RECHECK_DELAYS{
    std::chrono::milliseconds(450), std::chrono::milliseconds(1200), std::chrono::milliseconds(2200)};

// The folder of `add_path` that holds the torrent's first root under another
// name, when the existing-data search left no hint: the similar folders of
// that root, best first (the root's own folder and empty names skipped); a
// folder is taken when up to SIMILAR_ROOT_SAMPLE_MAX of the root's files were
// looked at in it and each is a safe existing file whose size on disk is
// its size in the metadata (any size when that is 0). Nothing otherwise.
[[nodiscard]] std::optional<std::string> probe_similar_root(const std::vector<TorrentFileEntry>& files,
                                                            const std::string& add_path);

class AddTorrentFlows final : public QObject, public AddDialogFlows {
  Q_OBJECT

 public:
  // Every reference must outlive this object; `session` may be null. The
  // opener adds a .torrent file the engine cannot read without the dialog.
  AddTorrentFlows(Json& config, ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session,
                  SaveLocations& locations, OpenTargetHost& host, TorrentOpener& opener, AddDialogFactory& dialogs,
                  QObject* parent = nullptr);
  ~AddTorrentFlows() override;

  // Replaces how source sites are judged (default: list unavailable).
  void set_trust_judge(std::unique_ptr<SourceTrustJudge> judge);

  void _prompt_add_torrent(const std::string& path) override;
  void _prompt_add_magnet(const std::string& magnet) override;

  // The magnet dialog's metadata state while it is open.
  struct MagnetWait {
    std::string info_hash;
    bool ready = false;
    std::vector<TorrentFileEntry> files;
    std::int64_t total_size = 0;
    bool security_checked = false;
    bool security_passed = false;
    std::optional<TorrentInspection> security_metadata;
    bool source_refreshed = false;
    std::string source_key;
  };

 private:
  class AcceptCheck;

  [[nodiscard]] std::string language() const;
  [[nodiscard]] std::string text(const char* key, const TextArgs& args = {}) const;
  // The dialog's folder, else the configured one; a file gives its folder;
  // normalised, created and remembered as the last save folder.
  std::string base_save_path(const std::string& chosen);
  void remember_custom_name(const std::string& info_hash, const std::string& name);
  void start_or_hold(const std::string& info_hash, bool start_after);
  // Priorities by file index from the dialog's list in metadata order.
  [[nodiscard]] static std::vector<int> priorities_by_index(const std::vector<int>& order,
                                                            const std::vector<int>& priorities);
  // One pass of the magnet dialog's metadata refresh; false once it is done.
  bool refresh_magnet(AddDialogView& view, MagnetWait& wait, QTimer& timer);
  // The automatic rename of the torrent's root to the local folder's name;
  // `applied_name` is set when the attempt made now succeeded.
  void seed_root_rename(const std::string& info_hash, const SeedMatchHint& hint, const std::string& requested,
                        const std::string& metadata_name, bool data_found, const std::vector<TorrentFileEntry>& files,
                        const std::string& add_path, std::string& applied_name);
  // One attempt; on success the custom name is stored (when `remember`)
  // and the rechecks are queued. True on success.
  bool seed_rename_attempt(const std::string& info_hash, const std::string& root, const std::string& kind,
                           const std::string& attempt, bool remember);
  void queue_seed_recheck(const std::string& info_hash, const std::string& kind, const std::string& attempt);
  // Runs `work` once after `delay` on a timer owned by this object; a
  // failure inside is logged, never thrown out of the timer.
  void after(std::chrono::milliseconds delay, const std::string& what, std::function<void()> work);

  Json& config_;
  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
  SaveLocations& locations_;
  OpenTargetHost& host_;
  TorrentOpener& opener_;
  AddDialogFactory& dialogs_;
  std::unique_ptr<SourceTrustJudge> judge_;
  std::unique_ptr<DuplicateTorrents> duplicates_;  // null without a session
  SeedMatchHints hints_;
  // Torrents whose automatic root rename may still be retried, each with
  // whether it is to start when the attempts end without success. They stay
  // paused meanwhile, so nothing is downloaded beside the data. The first
  // success (whose recheck starts the torrent), or the user's own name
  // taking effect, ends the attempts.
  std::map<std::string, bool> seed_renames_open_;
};

}  // namespace qm
