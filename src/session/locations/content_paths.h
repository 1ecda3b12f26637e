#pragma once
// Finding a torrent's files and content folder on disk for open file, open
// folder and reveal, also after the data was moved or its folder renamed
// (the existing-data search finds the real base and it is recorded), and
// the torrent's magnet link. Opening goes through the desktop shell.
#include "utils/json.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

class DesktopShell;
class EngineSource;
class SavedPaths;
struct ListRuntimeState;

// What an open action asks the window to show: nothing, or a message box
// (`warning` false: information) with the catalog's title and text keys.
struct OpenOutcome {
  bool shown = true;
  bool warning = false;
  std::string title_key;
  std::string text_key;
};

// Shows `path` in the file manager: with `select`, the item selected
// (FileManager1), falling back to opening its folder; without, opens the
// folder (a file's folder). False for an empty or missing path or when
// nothing could be started.
bool reveal_in_file_manager(DesktopShell& shell, const std::string& path, bool select);

class ContentPaths final {
 public:
  // Every reference must outlive this object.
  ContentPaths(const EngineSource& engines, ListRuntimeState& runtime, SavedPaths& paths, const Json& config,
               DesktopShell& shell)
      : engines_(engines), runtime_(runtime), paths_(paths), config_(config), shell_(shell) {}

  // The largest file's relative path (the first of equal sizes).
  [[nodiscard]] std::optional<std::string> pick_primary_file(const std::string& info_hash) const;
  // The folder that holds the torrent's data (found by the existing-data
  // search and recorded), or nothing.
  std::optional<std::string> resolve_existing_base_for_hash(const std::string& info_hash);
  // The absolute path of a file of the torrent: the first candidate that
  // exists, else the direct one.
  std::optional<std::string> resolve_file_path(const std::string& relative_path, const std::string& info_hash,
                                               bool log = false);
  // The torrent's content folder, or nothing.
  std::optional<std::string> torrent_content_root_dir(const std::string& info_hash);

  OpenOutcome open_torrent_file(const std::string& info_hash);
  OpenOutcome open_torrent_folder(const std::string& info_hash);

  // The engine's link, else a stored magnet entry's, else one built from
  // the hash; empty for none.
  [[nodiscard]] std::string magnet_url_for_hash(const std::string& info_hash) const;
  // Unique links of unique hashes, in order (the clipboard text's lines).
  [[nodiscard]] std::vector<std::string> magnet_urls_for_hashes(const std::vector<std::string>& hashes) const;

 private:
  [[nodiscard]] std::string fallback_base(const std::string& info_hash) const;
  [[nodiscard]] std::string torrent_name(const std::string& info_hash) const;

  const EngineSource& engines_;
  ListRuntimeState& runtime_;
  SavedPaths& paths_;
  const Json& config_;
  DesktopShell& shell_;
};

}  // namespace qm
