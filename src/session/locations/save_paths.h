#pragma once
// Save folders that stay valid when the portable folder, the user's folders
// or the data move: normalising a stored or chosen save path, mapping a path
// of an older place of the portable folder onto today's, sanitising content
// names, and the extra folder for torrents whose files lie side by side.
// Plain rules over the file system; the configuration-bound ones are in
// save_locations.h.
#include "core/records.h"
#include "platform/user_folders.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr std::size_t CONTENT_NAME_MAX_CHARS = 120;

// The portable Downloads folder, links resolved (as it is when that fails).
[[nodiscard]] std::string default_save_path();

// A path of an older place of the portable folder, mapped onto today's:
// the part after its last `Data` component goes below the Data folder, else
// the part after its last `Downloads` component below the Downloads folder
// (components compared trimmed and in any case; `.`, `..` and empty
// components are left out). Empty for a relative path or one with neither
// component. With `for_save_path`, a result naming an existing file gives
// its folder.
[[nodiscard]] std::string remap_portable_path(const std::string& path, bool for_save_path);

// A usable folder path for a stored or typed save path, never empty: the
// default folder for an empty text; an existing folder as it is; a path on
// an unplugged drive as it is (so the torrent waits for the drive instead of
// filling the system disk); the portable remap; a relative path below the
// default folder; a path under a user folder (Documents, Downloads, ... as
// user-dirs.dirs names them) or under another home folder moved onto the
// current one, each when that folder exists; else the path as written.
[[nodiscard]] std::string normalize_save_path(const std::string& text, const UserFolders& folders);
// The same with this process's user folders.
[[nodiscard]] std::string normalize_save_path(const std::string& text);

// The same path once normalised (lexically, no trailing separator).
[[nodiscard]] std::string lexical_path(const std::string& path);
// Whether two paths name the same folder: the same file when both exist,
// else the same lexical path. Letter case counts, as it does on this
// system's file systems.
[[nodiscard]] bool same_folder(const std::string& a, const std::string& b);

// A content name safe as a folder or file name: runs of < > : " / \ | ? *
// (and control characters) become one blank, blanks collapse, blanks and
// dots go from both ends, at most 120 characters. Empty when nothing is left.
[[nodiscard]] std::string sanitize_content_rename(std::string_view name);

// An opened target's path as the open routes take it: trimmed, one pair of
// surrounding quotes removed, a file:// URL turned into its decoded path
// ("/C:/x" of a link with a drive letter becomes "C:/x"), a leading `\\?\`
// dropped, separators and `.`/`..` collapsed. A magnet link comes back unchanged.
[[nodiscard]] std::string normalize_open_target_path(const std::string& target);

// At least two files and none inside a folder.
[[nodiscard]] bool is_multi_file_torrent_without_parent_folder(const std::vector<TorrentFileEntry>& files);

struct FlatSubfolder {
  std::string path;
  bool applied = false;
};
// The base save folder, or (switch on, flat multi-file torrent, a name that
// sanitises to something) the base joined with the sanitised name.
[[nodiscard]] FlatSubfolder resolve_flat_subfolder_save_path(const std::string& base,
                                                             const std::vector<TorrentFileEntry>& files,
                                                             const std::string& folder_name, bool enabled);

// Why a folder the user chose cannot take a torrent; nothing when it can.
// `key` is the catalog key of the message, with the path as {path}.
struct SaveFolderProblem {
  std::string key;
  std::string path;
};
// Refuses a path with a `..` component, a path that names a file, and a
// folder that cannot be created or written to. The folder is created when
// missing; nothing is written outside it.
[[nodiscard]] std::optional<SaveFolderProblem> check_save_folder(const std::string& chosen);

}  // namespace qm
