#pragma once
// The per-profile lists of torrents: each profile's map of session entries
// (info hash -> entry object) is one state key of app.db, and each profile
// keeps the .torrent copies of its torrents in a folder of its own under Data.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/state_db.h"

namespace qm {

inline constexpr std::string_view DEFAULT_PROFILE_KEY = "default";
inline constexpr std::size_t MAX_PROFILE_KEY_LENGTH = 80;

class SessionStore final {
 public:
  // Opens (creating) the database and creates both metainfo folders. The
  // defaults are app.db, torrents/ and profiles/ in Data. Throws when the
  // database cannot be created.
  explicit SessionStore(const OptionalPath& database = std::nullopt,
                        const OptionalPath& torrents_dir = std::nullopt,
                        const OptionalPath& profiles_dir = std::nullopt);

  // Lower-cased, runs of anything but a-z 0-9 _ - become one "_", dots and
  // underscores stripped from both ends, at most 80 characters; "default"
  // when nothing is left.
  [[nodiscard]] static std::string normalize_profile_key(std::string_view key);
  [[nodiscard]] static std::string normalize_profile_key(const std::string& key) {
    return normalize_profile_key(std::string_view(key));
  }
  [[nodiscard]] static std::string normalize_profile_key(const char* key) {
    return normalize_profile_key(std::string_view(key != nullptr ? key : ""));
  }
  // Any JSON value: text as it is, null as empty, anything else by its JSON text.
  [[nodiscard]] static std::string normalize_profile_key(const Json& key);

  // "session" for the default profile, "session_<key>" for the others.
  [[nodiscard]] static std::string state_key_for(std::string_view profile);

  // Returns the normalised key that became active.
  std::string set_active_profile(std::string_view profile);
  [[nodiscard]] const std::string& active_profile() const { return active_profile_; }

  // The profile's entries; an empty object when the key is missing, is not
  // an object or cannot be read.
  [[nodiscard]] Json load(const std::optional<std::string>& profile = std::nullopt) const;
  // Replaces the profile's stored map (a non-object is stored as {}).
  // `keep_backup` is accepted for callers that pass it and has no effect.
  // Throws on a database failure.
  void save(const Json& entries, bool keep_backup = false,
            const std::optional<std::string>& profile = std::nullopt) const;

  // The folder of a profile's .torrent copies (not created).
  [[nodiscard]] std::filesystem::path torrents_dir_for(
      const std::optional<std::string>& profile = std::nullopt) const;
  // "<folder>/<info hash>.torrent"; creates the folder when missing.
  [[nodiscard]] std::string torrent_path_for(const std::string& info_hash,
                                             const std::optional<std::string>& profile = std::nullopt) const;

  [[nodiscard]] const std::filesystem::path& database_path() const { return state_.path(); }

 private:
  [[nodiscard]] std::string profile_or_active(const std::optional<std::string>& profile) const;

  StateStore state_;
  std::filesystem::path torrents_dir_;
  std::filesystem::path profiles_dir_;
  std::string active_profile_{DEFAULT_PROFILE_KEY};
};

}  // namespace qm
