#pragma once
// The two ways a torrent goes through the add dialog. A .torrent file is
// inspected (unsafe metadata shows the dialog blocked and adds nothing),
// shown, and added only on OK with the chosen files, folder, name and start
// switch; existing data is found and seeded. A magnet link is added at once
// in upload mode, hidden from the list, while the dialog waits for its
// metadata (asked for every 700 ms); OK places it as chosen, Cancel removes
// it and its stored entry.
#include "session/add/add_dialog_view.h"
#include "session/add/add_rules.h"
#include "session/existing_data/existing_data_search.h"
#include "session/targets/torrent_opener.h"
#include "utils/i18n.h"
#include "utils/json.h"

#include <QObject>

#include <chrono>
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
  void seed_root_rename(const std::string& info_hash, const SeedMatchHint& hint, const std::string& requested,
                        const std::string& metadata_name, bool data_found, std::string& applied_name);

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
};

}  // namespace qm
