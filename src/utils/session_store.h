#pragma once
// The per-profile lists of torrents: each profile's map of session entries
// (info hash -> entry object) is one state key of app.db, and each profile
// keeps the .torrent copies of its torrents in a folder of its own under Data.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/json.h"
#include "utils/state_db.h"

namespace qm {

inline constexpr std::string_view DEFAULT_PROFILE_KEY = "default";
inline constexpr std::size_t MAX_PROFILE_KEY_LENGTH = 80;

// A read that the database fails (a lock held past the busy time-out, an I/O
// error) is tried up to this many times, with this pause between the tries;
// no new try starts once the window has passed since the first began, since
// each try under a lock waits out the busy time-out again.
inline constexpr int SESSION_READ_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds SESSION_READ_RETRY_PAUSE{250};
inline constexpr std::chrono::seconds SESSION_READ_RETRY_WINDOW{15};

enum class SessionReadStatus {
  loaded,      // the stored map
  missing,     // nothing stored yet for the profile
  unreadable,  // stored, but it could not be read or is not a map of entries
};

struct SessionRead {
  SessionReadStatus status = SessionReadStatus::missing;
  Json entries = Json::object();  // the stored map when loaded, else {}
  std::string state_key;
  std::string error;  // why it is unreadable
  int attempts = 0;
};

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
  // The profile's entries and whether they were there to read: a database
  // failure is tried again (SESSION_READ_ATTEMPTS) before the value counts
  // as unreadable. An unreadable value is marked, so that the first save over
  // it keeps a copy first; a later read that succeeds clears the mark.
  [[nodiscard]] SessionRead load_checked(const std::optional<std::string>& profile = std::nullopt) const;
  // The profile's stored value was found unreadable and no backup of it has
  // been made yet: saves over it are refused until one is.
  [[nodiscard]] bool waits_for_backup(const std::optional<std::string>& profile = std::nullopt) const;
  // Replaces the profile's stored map (a non-object is stored as {}).
  // `keep_backup` is accepted for callers that pass it and has no effect.
  // The first save over a value marked unreadable backs the database up
  // into the backups folder beside it before writing; when no backup can be
  // made nothing is written. Throws on a database failure or a missing backup.
  void save(const Json& entries, bool keep_backup = false,
            const std::optional<std::string>& profile = std::nullopt) const;

  // Test seam: reads one state key in place of the database (a store whose
  // reads fail). Empty: the database.
  using StateReader = std::function<StateRead(const std::string& state_key)>;
  void set_state_reader(StateReader reader) { reader_ = std::move(reader); }

  // The folder of a profile's .torrent copies (not created).
  [[nodiscard]] std::filesystem::path torrents_dir_for(
      const std::optional<std::string>& profile = std::nullopt) const;
  // "<folder>/<info hash>.torrent"; creates the folder when missing.
  [[nodiscard]] std::string torrent_path_for(const std::string& info_hash,
                                             const std::optional<std::string>& profile = std::nullopt) const;

  [[nodiscard]] const std::filesystem::path& database_path() const { return state_.path(); }
  // QuillmereBascup beside the database: where the copy of an unreadable
  // value goes.
  [[nodiscard]] std::filesystem::path backup_folder() const;

 private:
  struct UnreadableKeys;

  [[nodiscard]] std::string profile_or_active(const std::optional<std::string>& profile) const;
  [[nodiscard]] StateRead read_once(const std::string& state_key) const;
  void mark_readable(const std::string& state_key, bool readable) const;
  [[nodiscard]] bool waits_for_backup_of(const std::string& state_key) const;
  // Backs the database up before the first write over a value marked
  // unreadable; throws when that fails.
  void keep_unreadable_value(const std::string& state_key) const;

  StateStore state_;
  std::filesystem::path torrents_dir_;
  std::filesystem::path profiles_dir_;
  std::string active_profile_{DEFAULT_PROFILE_KEY};
  // Shared by the copies of the store (the background writer writes through
  // one), so a write from any thread sees what the window's read found.
  std::shared_ptr<UnreadableKeys> unreadable_;
  StateReader reader_;
};

}  // namespace qm
