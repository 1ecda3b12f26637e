#pragma once
// The current user's folders that a stored path may name in an older place:
// the home folder and the desktop's user folders (Documents, Downloads, ...)
// as the user's `user-dirs.dirs` sets them. A portable install is carried
// between machines and accounts, so paths written under another home or
// before a user folder was moved are mapped onto today's folders.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

struct UserFolders {
  std::string home;  // empty when unknown
  // (key, absolute folder): DOCUMENTS, DOWNLOAD, VIDEOS, ... in file order.
  std::vector<std::pair<std::string, std::string>> user_dirs;
};

// The lines `XDG_<KEY>_DIR="..."` of a user-dirs.dirs text; a value must be
// absolute or start with `$HOME/` (anything else is skipped, as the desktop
// tools do). `home` replaces `$HOME`.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_user_dirs(std::string_view text,
                                                                                const std::string& home);

// HOME and `$XDG_CONFIG_HOME/user-dirs.dirs` (default ~/.config) of this process.
[[nodiscard]] UserFolders current_user_folders();

}  // namespace qm
