#pragma once
// Where other BitTorrent clients keep the .torrent files of their lists.
// Each platform has its own table behind one interface: on Linux each
// client's XDG folders, on Windows the client folders under APPDATA and
// LOCALAPPDATA. The scan walks the folders that exist and collects the
// .torrent files in them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

inline constexpr std::size_t IMPORT_SCAN_CAP = 5000;
inline constexpr std::size_t IMPORT_SCAN_MIN_CAP = 50;

// One client: its key, the catalog key of its name and its candidate folders.
struct ImportClient {
  std::string key;
  std::string name_key;
  std::vector<std::string> folders;
};

class ClientFolderSource {
 public:
  virtual ~ClientFolderSource() = default;
  // Every client of the platform in scan order, with all candidate folders
  // (existing or not).
  [[nodiscard]] virtual std::vector<ImportClient> clients() const = 0;

 protected:
  ClientFolderSource() = default;
  ClientFolderSource(const ClientFolderSource&) = default;
  ClientFolderSource& operator=(const ClientFolderSource&) = default;
};

// qBittorrent (XDG data), Transmission and transmission-daemon (XDG
// config), Deluge (XDG config). Empty XDG folders fall back to
// ~/.local/share and ~/.config.
class XdgClientFolders final : public ClientFolderSource {
 public:
  XdgClientFolders(std::string home, std::string data_home = {}, std::string config_home = {});
  [[nodiscard]] std::vector<ImportClient> clients() const override;

 private:
  std::string data_home_;
  std::string config_home_;
};

// The client folder names looked for under each root (APPDATA, then
// LOCALAPPDATA), root-major.
class WindowsClientFolders final : public ClientFolderSource {
 public:
  explicit WindowsClientFolders(std::vector<std::string> roots);
  [[nodiscard]] std::vector<ImportClient> clients() const override;

 private:
  std::vector<std::string> roots_;
};

// The table of this platform, its roots read from the environment.
[[nodiscard]] std::unique_ptr<ClientFolderSource> platform_client_folders();

// The existing candidate folders of one client (all clients for an absent
// or unknown key), unique by their lower-cased normalised path.
[[nodiscard]] std::vector<std::string> _candidate_client_import_dirs(const ClientFolderSource& source,
                                                                     const std::optional<std::string>& key = {});

struct TorrentScan {
  std::vector<std::string> files;
  bool truncated = false;
};

// Walks each existing folder top-down (skipping folders named like
// caches, logs and updates) and collects the files ending in .torrent (any
// case), unique without regard to case, stopping at max(50, cap) files.
[[nodiscard]] TorrentScan _scan_client_torrent_files(const std::vector<std::string>& folders,
                                                     std::size_t cap = IMPORT_SCAN_CAP);

// Normalised paths, unique without regard to case, first occurrence kept.
// Unlike the scan this keeps entries that do not exist, so that the import
// can report them.
[[nodiscard]] std::vector<std::string> unique_import_paths(const std::vector<std::string>& paths);

}  // namespace qm
