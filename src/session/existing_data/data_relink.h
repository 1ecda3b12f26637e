#pragma once
// Getting a torrent's data back at restore when its recorded folder no
// longer holds it: the existing-data search in the recorded folder first,
// then, for data that is missing there, in the folders a moved or renamed
// download folder most likely went to: the nearest existing parents of the
// recorded folder and the folders below them (as deep as the levels
// climbed), the default folder and the configured one. A folder found this
// way is only taken when a sample of piece hashes confirms the files, so a
// torrent is never pointed at other data of the same names.
#include "core/records.h"
#include "session/existing_data/existing_data_search.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm {

inline constexpr int RELINK_PARENT_LEVELS = 3;
inline constexpr int RELINK_FOLDERS_MAX = 400;

class DataRelinker final {
 public:
  // `default_save_path` and `configured_save_path` are searched as well.
  DataRelinker(std::string default_save_path, std::string configured_save_path);

  // Where the data lies: the save path, and the local name of the torrent's
  // root folder when that folder was renamed (the torrent's content must be
  // renamed to it, or the engine looks for the old name).
  struct Found {
    std::string save_path;
    std::string root_rename;
  };
  // Nothing: the recorded folder stands. Never throws.
  std::optional<Found> find(const TorrentInspection& metadata, const std::string& recorded_save_path,
                                  const std::string& torrent_file);
  [[nodiscard]] int relinked() const { return relinked_; }

 private:
  const std::vector<std::string>& candidates_for(const std::string& recorded_save_path);

  std::optional<Found> found_at(const TorrentInspection& metadata, const std::string& base,
                                const std::string& torrent_file, const ExistingDataOptions& options);

  std::string default_save_path_;
  SeedMatchHints hints_;
  std::string configured_save_path_;
  // Candidate folders by recorded folder: torrents of one folder share them.
  std::unordered_map<std::string, std::vector<std::string>> candidates_;
  int relinked_ = 0;
};

}  // namespace qm
