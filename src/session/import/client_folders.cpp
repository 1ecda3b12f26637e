/*
 * Finds the folders where other torrent clients keep their .torrent files, and gathers those files
 * for import. A `ClientFolderSource` lists each client's possible folders for the platform.
 * `_candidate_client_import_dirs` keeps the ones that exist as folders.
 * `_scan_client_torrent_files` walks them breadth-first up to a cap. Paths are made absolute and
 * cleaned, and duplicates are dropped by a case-folded key, keeping the first spelling met.
 */
#include "session/import/client_folders.h"

#include "utils/portable_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string_view>

namespace qm {

namespace {

// Folds only single bytes, so letters outside ASCII keep their case.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// An empty path stays empty instead of being made absolute.
std::string normalised(const std::string& path) {
  if (path.empty()) return {};
  return QDir::cleanPath(QFileInfo(qs(path)).absoluteFilePath()).toStdString();
}

// The same file or folder written in another case or form counts once.
std::string identity_of(const std::string& path) { return QDir::cleanPath(qs(path)).toLower().toStdString(); }

bool ends_with_torrent(const QString& name) { return name.endsWith(QStringLiteral(".torrent"), Qt::CaseInsensitive); }

// Sub-folders with these names are never entered during a scan; names are compared trimmed and in
// lower case.
constexpr std::array<std::string_view, 9> SKIPPED_FOLDERS = {"packages", "cache", "updates", "caches", "tmp",
                                                             "update",   "temp",  "logs",    "dumps"};

bool skipped_folder(const QString& name) {
  const std::string key = lower(name.trimmed().toStdString());
  return std::find(SKIPPED_FOLDERS.begin(), SKIPPED_FOLDERS.end(), key) != SKIPPED_FOLDERS.end();
}

std::string joined(const std::string& root, const std::string& tail) {
  return path_text(path_from_text(root) / path_from_text(tail));
}

// An unset variable gives an empty text, which the constructors below treat as absent.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

// Empty XDG folders fall back to the home-relative defaults `.local/share` and `.config`.
XdgClientFolders::XdgClientFolders(std::string home, std::string data_home, std::string config_home)
    : data_home_(data_home.empty() ? joined(home, ".local/share") : std::move(data_home)),
      config_home_(config_home.empty() ? joined(home, ".config") : std::move(config_home)) {}

std::vector<ImportClient> XdgClientFolders::clients() const {
  return {
      {"qbittorrent", "import_client_name_qbittorrent", {joined(data_home_, "qBittorrent/BT_backup")}},
      {"transmission",
       "import_client_name_transmission",
       {joined(config_home_, "transmission/torrents"), joined(config_home_, "transmission-daemon/torrents")}},
      {"deluge", "import_client_name_deluge", {joined(config_home_, "deluge/state")}},
  };
}

WindowsClientFolders::WindowsClientFolders(std::vector<std::string> roots) : roots_(std::move(roots)) {}

// Each name of a row is joined under each non-empty root, so uTorrent gives APPDATA/uTorrent,
// APPDATA/uTorrent Web, then the same under LOCALAPPDATA.
std::vector<ImportClient> WindowsClientFolders::clients() const {
  struct Row {
    const char* key;
    const char* name_key;
    std::vector<const char*> names;
  };
  const std::vector<Row> rows = {
      {"utorrent", "import_client_name_utorrent", {"uTorrent", "uTorrent Web"}},
      {"bittorrent", "import_client_name_bittorrent", {"BitTorrent", "BitTorrent Web"}},
      {"quillmere", "import_client_name_quillmere", {"Quillmere"}},
      {"qbittorrent", "import_client_name_qbittorrent", {"qBittorrent"}},
      {"bitcomet", "import_client_name_bitcomet", {"BitComet"}},
      {"mediaget", "import_client_name_mediaget", {"MediaGet", "MediaGet2"}},
  };
  std::vector<ImportClient> clients;
  for (const Row& row : rows) {
    ImportClient client{row.key, row.name_key, {}};
    for (const std::string& root : roots_) {
      if (root.empty()) continue;
      for (const char* name : row.names) client.folders.push_back(joined(root, name));
    }
    // A client is listed even when no root gave it a folder.
    clients.push_back(std::move(client));
  }
  return clients;
}

// Windows looks under APPDATA and LOCALAPPDATA; other systems use HOME with the XDG data and
// config variables.
std::unique_ptr<ClientFolderSource> platform_client_folders() {
#ifdef _WIN32
  return std::make_unique<WindowsClientFolders>(std::vector<std::string>{env_text("APPDATA"), env_text("LOCALAPPDATA")});
#else
  return std::make_unique<XdgClientFolders>(env_text("HOME"), env_text("XDG_DATA_HOME"), env_text("XDG_CONFIG_HOME"));
#endif
}

std::vector<std::string> _candidate_client_import_dirs(const ClientFolderSource& source,
                                                       const std::optional<std::string>& key) {
  const std::vector<ImportClient> clients = source.clients();
  // An unknown or absent key means every client's folders are offered.
  const bool known = key && std::any_of(clients.begin(), clients.end(),
                                        [&key](const ImportClient& client) { return client.key == *key; });
  std::vector<std::string> folders;
  std::set<std::string> seen;
  for (const ImportClient& client : clients) {
    if (known && client.key != *key) continue;
    for (const std::string& folder : client.folders) {
      const std::string path = normalised(folder);
      if (path.empty() || !QFileInfo(qs(path)).isDir()) continue;
      if (seen.insert(identity_of(path)).second) folders.push_back(path);
    }
  }
  return folders;
}

TorrentScan _scan_client_torrent_files(const std::vector<std::string>& folders, std::size_t cap) {
  // The cap is never below `IMPORT_SCAN_MIN_CAP`.
  const std::size_t limit = std::max(IMPORT_SCAN_MIN_CAP, cap);
  TorrentScan scan;
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    const std::string root = normalised(folder);
    if (root.empty() || !QFileInfo(qs(root)).isDir()) continue;
    // Breadth by hand: QDirIterator cannot leave out a sub-tree.
    std::vector<QString> pending{qs(root)};
    // `pending` grows while it is walked by index, giving breadth-first order without recursion.
    for (std::size_t next = 0; next < pending.size(); ++next) {
      const QDir dir(pending[next]);
      const QFileInfoList entries =
          dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
      for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
          // Linked folders are not followed, so a link cannot lead the walk outside the client's
          // folder or around in a loop.
          if (!entry.isSymLink() && !skipped_folder(entry.fileName())) pending.push_back(entry.absoluteFilePath());
          continue;
        }
        if (!ends_with_torrent(entry.fileName())) continue;
        const std::string path = normalised(entry.absoluteFilePath().toStdString());
        // `seen` spans all folders, so a file reached through two overlapping folders is listed
        // once.
        if (!seen.insert(identity_of(path)).second) continue;
        scan.files.push_back(path);
        // Reaching the cap stops the whole scan at once and marks it truncated.
        if (scan.files.size() >= limit) {
          scan.truncated = true;
          return scan;
        }
      }
    }
  }
  return scan;
}

// Input order is kept; empty entries are dropped and later duplicates lose to the first.
std::vector<std::string> unique_import_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const std::string& entry : paths) {
    const std::string path = normalised(entry);
    if (path.empty()) continue;
    if (seen.insert(identity_of(path)).second) result.push_back(path);
  }
  return result;
}

}  // namespace qm
