/*
 * Keeps each profile's session, a JSON map of torrents, as one row of the state database, and
 * places each profile's torrent files on disk. Reads retry failures and record, in a table shared
 * by copies of the store, which keys came back unreadable. A later save to such a key first copies
 * the database to the backup folder, and refuses to write if that copy fails. Profile names are
 * normalised before they become row keys or folder names.
 */
#include "utils/session_store.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "utils/portable_paths.h"
#include "utils/state_backup.h"
#include "utils/state_log.h"
#include "utils/text.h"

namespace qm {

namespace {

// Allows lowercase ASCII letters, digits, '_' and '-'. Input is lowered first, so uppercase never
// reaches this test.
bool is_key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string strip_dots_and_underscores(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == '.' || text[begin] == '_')) ++begin;
  while (end > begin && (text[end - 1] == '.' || text[end - 1] == '_')) --end;
  return text.substr(begin, end - begin);
}

// Gives the phrases for the wrong-shape message. A found object is loaded before this is called,
// so "not a map" covers any remaining kind.
const char* json_type_name(const Json& value) {
  if (value.is_array()) return "a list";
  if (value.is_string()) return "a text";
  if (value.is_number()) return "a number";
  if (value.is_boolean()) return "a truth value";
  if (value.is_null()) return "null";
  return "not a map";
}

}  // namespace

// State keys whose stored value a read found unreadable, and whether a copy
// of it has been kept since.
struct SessionStore::UnreadableKeys {
  // kept becomes true once a backup exists for the current failed read. failure_logged limits the
  // backup-failure log line to one per failed read, while every blocked save still throws.
  struct Mark {
    bool kept = false;
    bool failure_logged = false;
  };
  std::mutex mutex;  // guards `marks`
  // Held while a copy is being made, so that two writers of one key make
  // one copy between them.
  std::mutex keeping;
  std::unordered_map<std::string, Mark> marks;
};

// Absent or empty folders default to Data/torrents and Data/profiles; errors from creating them
// are ignored.
SessionStore::SessionStore(const OptionalPath& database, const OptionalPath& torrents_dir,
                           const OptionalPath& profiles_dir)
    : state_(database),
      torrents_dir_(torrents_dir && !torrents_dir->empty() ? *torrents_dir : data_path({"torrents"})),
      profiles_dir_(profiles_dir && !profiles_dir->empty() ? *profiles_dir : data_path({"profiles"})),
      unreadable_(std::make_shared<UnreadableKeys>()) {
  std::error_code ec;
  std::filesystem::create_directories(torrents_dir_, ec);
  std::filesystem::create_directories(profiles_dir_, ec);
}

// Each run of other characters collapses into one '_', then leading and trailing dots and
// underscores are removed. For example, "  My Profile!! " becomes "my profile!!", then
// "my_profile_", then "my_profile". Empty or symbol-only input gives DEFAULT_PROFILE_KEY, and the
// result is cut to MAX_PROFILE_KEY_LENGTH.
std::string SessionStore::normalize_profile_key(std::string_view key) {
  const std::string lowered = to_lower_ascii(trim(key));
  if (lowered.empty()) return std::string(DEFAULT_PROFILE_KEY);
  std::string replaced;
  replaced.reserve(lowered.size());
  bool in_run = false;
  for (char c : lowered) {
    if (is_key_character(c)) {
      replaced += c;
      in_run = false;
    } else if (!in_run) {
      replaced += '_';
      in_run = true;
    }
  }
  std::string result = strip_dots_and_underscores(replaced);
  if (result.empty()) return std::string(DEFAULT_PROFILE_KEY);
  if (result.size() > MAX_PROFILE_KEY_LENGTH) result.resize(MAX_PROFILE_KEY_LENGTH);
  return result;
}

// Other JSON values are normalised from their compact text, so the number 42 becomes "42"; null
// means the default profile.
std::string SessionStore::normalize_profile_key(const Json& key) {
  if (key.is_string()) return normalize_profile_key(key.get_ref<const std::string&>());
  if (key.is_null()) return std::string(DEFAULT_PROFILE_KEY);
  return normalize_profile_key(dump_compact(key));
}

// The default profile keeps the bare STATE_KEY_SESSION row; any other profile p uses
// STATE_KEY_SESSION + "_" + p.
std::string SessionStore::state_key_for(std::string_view profile) {
  const std::string key = normalize_profile_key(profile);
  if (key == DEFAULT_PROFILE_KEY) return std::string(STATE_KEY_SESSION);
  return std::string(STATE_KEY_SESSION) + "_" + key;
}

std::string SessionStore::set_active_profile(std::string_view profile) {
  active_profile_ = normalize_profile_key(profile);
  return active_profile_;
}

std::string SessionStore::profile_or_active(const std::optional<std::string>& profile) const {
  return profile ? normalize_profile_key(*profile) : active_profile_;
}

// An exception reads as an empty map; load_checked reports the status and the error.
Json SessionStore::load(const std::optional<std::string>& profile) const {
  try {
    return load_checked(profile).entries;
  } catch (const std::exception&) {
    return Json::object();
  }
}

// A set reader_ replaces the database read. Its exceptions become a failed read, so the retry loop
// treats them like database errors.
StateRead SessionStore::read_once(const std::string& state_key) const {
  if (reader_) {
    try {
      return reader_(state_key);
    } catch (const std::exception& e) {
      return {StateReadStatus::failed, Json(), e.what()};
    }
  }
  return read_state_value_checked(state_key, state_.path());
}

// Tries up to SESSION_READ_ATTEMPTS times. A found map or a missing key ends the loop at once and
// clears the key's mark. A found value of another type, or a malformed one, is not retried. Other
// failures are retried after a pause while the retry window lasts.
SessionRead SessionStore::load_checked(const std::optional<std::string>& profile) const {
  SessionRead result;
  result.state_key = state_key_for(profile_or_active(profile));
  const auto first_try = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= SESSION_READ_ATTEMPTS; ++attempt) {
    result.attempts = attempt;
    StateRead read = read_once(result.state_key);
    if (read.status == StateReadStatus::found && read.value.is_object()) {
      result.status = SessionReadStatus::loaded;
      result.entries = std::move(read.value);
      mark_readable(result.state_key, true);
      return result;
    }
    if (read.status == StateReadStatus::missing) {
      result.status = SessionReadStatus::missing;
      mark_readable(result.state_key, true);
      return result;
    }
    result.status = SessionReadStatus::unreadable;
    if (read.status == StateReadStatus::found) {
      // A value of the wrong shape reads the same on every try.
      result.error = std::string("the stored value is ") + json_type_name(read.value) + ", not a map of torrents";
      break;
    }
    result.error = read.error.empty() ? "unknown error" : read.error;
    if (read.status == StateReadStatus::malformed) break;
    if (attempt == SESSION_READ_ATTEMPTS) break;
    std::this_thread::sleep_for(SESSION_READ_RETRY_PAUSE);
    // The window is checked after the pause, so the loop can stop before the attempt count is
    // reached.
    if (std::chrono::steady_clock::now() - first_try >= SESSION_READ_RETRY_WINDOW) break;
  }
  mark_readable(result.state_key, false);
  log_state("session_store: " + result.state_key + " could not be read after " + std::to_string(result.attempts) +
            (result.attempts == 1 ? " attempt: " : " attempts: ") + result.error);
  return result;
}

// Success drops the mark. A failure resets it, so a value that turns unreadable again after an
// earlier backup gets a new copy.
void SessionStore::mark_readable(const std::string& state_key, bool readable) const {
  std::lock_guard lock(unreadable_->mutex);
  if (readable) {
    unreadable_->marks.erase(state_key);
  } else {
    // A new failed read starts over: what the key holds now has no copy yet.
    unreadable_->marks[state_key] = UnreadableKeys::Mark{};
  }
}

bool SessionStore::waits_for_backup(const std::optional<std::string>& profile) const {
  return waits_for_backup_of(state_key_for(profile_or_active(profile)));
}

bool SessionStore::waits_for_backup_of(const std::string& state_key) const {
  std::lock_guard lock(unreadable_->mutex);
  const auto it = unreadable_->marks.find(state_key);
  return it != unreadable_->marks.end() && !it->second.kept;
}

std::filesystem::path SessionStore::backup_folder() const {
  return state_.path().parent_path() / path_from_text(BACKUP_FOLDER_NAME);
}

// The key is checked once without the keeping lock, so ordinary saves do not queue. It is checked
// again under the lock, because another writer may have made the copy meanwhile.
void SessionStore::keep_unreadable_value(const std::string& state_key) const {
  if (!waits_for_backup_of(state_key)) return;
  std::lock_guard keeping(unreadable_->keeping);
  if (!waits_for_backup_of(state_key)) return;
  // The copy is made holding only keeping, not mutex, so reads and mark checks are not blocked
  // while it runs.
  const std::optional<std::filesystem::path> copy =
      create_backup(BACKUP_REASON_SESSION_UNREADABLE, state_.path(), backup_folder());
  std::lock_guard lock(unreadable_->mutex);
  const auto it = unreadable_->marks.find(state_key);
  if (copy) {
    log_state("session_store: " + state_key + " was unreadable; the database is kept in " + path_text(*copy) +
              " before the value is written over");
    if (it != unreadable_->marks.end()) it->second.kept = true;
    return;
  }
  if (it != unreadable_->marks.end() && !it->second.failure_logged) {
    it->second.failure_logged = true;
    log_state("session_store: " + state_key + " was unreadable and no backup of it could be made in " +
              path_text(backup_folder()) + "; it is not written over");
  }
  // Every save to the key throws until a backup succeeds or a read clears the mark, so the
  // unreadable value stays in place.
  throw std::runtime_error("the unreadable value of " + state_key + " could not be backed up; it is left as it is");
}

void SessionStore::save(const Json& entries, bool /*keep_backup*/,
                        const std::optional<std::string>& profile) const {
  const std::string state_key = state_key_for(profile_or_active(profile));
  keep_unreadable_value(state_key);
  // Anything but a map is stored as an empty map.
  write_state_value(state_key, entries.is_object() ? entries : Json::object(), state_.path());
}

// The default profile uses torrents_dir_; any other profile uses profiles/<key>/torrents.
std::filesystem::path SessionStore::torrents_dir_for(const std::optional<std::string>& profile) const {
  const std::string key = profile_or_active(profile);
  if (key == DEFAULT_PROFILE_KEY) return torrents_dir_;
  return profiles_dir_ / path_from_text(key) / "torrents";
}

// Creates the folder first, ignoring errors. Characters other than ASCII letters and digits become
// '_', so "ab:CD/1" gives "ab_CD_1.torrent".
std::string SessionStore::torrent_path_for(const std::string& info_hash,
                                           const std::optional<std::string>& profile) const {
  const std::filesystem::path folder = torrents_dir_for(profile);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The name comes from outside data: only letters and digits reach the
  // file system, so no hash can name a file outside the folder.
  std::string name;
  name.reserve(info_hash.size());
  for (char c : info_hash) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    name += plain ? c : '_';
  }
  return path_text(folder / path_from_text(name + ".torrent"));
}

}  // namespace qm
