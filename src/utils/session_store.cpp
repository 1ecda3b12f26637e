#include "utils/session_store.h"

#include <system_error>

#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {

namespace {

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

}  // namespace

SessionStore::SessionStore(const OptionalPath& database, const OptionalPath& torrents_dir,
                           const OptionalPath& profiles_dir)
    : state_(database),
      torrents_dir_(torrents_dir && !torrents_dir->empty() ? *torrents_dir : data_path({"torrents"})),
      profiles_dir_(profiles_dir && !profiles_dir->empty() ? *profiles_dir : data_path({"profiles"})) {
  std::error_code ec;
  std::filesystem::create_directories(torrents_dir_, ec);
  std::filesystem::create_directories(profiles_dir_, ec);
}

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

std::string SessionStore::normalize_profile_key(const Json& key) {
  if (key.is_string()) return normalize_profile_key(key.get_ref<const std::string&>());
  if (key.is_null()) return std::string(DEFAULT_PROFILE_KEY);
  return normalize_profile_key(dump_compact(key));
}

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

Json SessionStore::load(const std::optional<std::string>& profile) const {
  try {
    Json value = read_state_value(state_key_for(profile_or_active(profile)), Json::object(), state_.path());
    return value.is_object() ? value : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

void SessionStore::save(const Json& entries, bool /*keep_backup*/,
                        const std::optional<std::string>& profile) const {
  write_state_value(state_key_for(profile_or_active(profile)), entries.is_object() ? entries : Json::object(),
                    state_.path());
}

std::filesystem::path SessionStore::torrents_dir_for(const std::optional<std::string>& profile) const {
  const std::string key = profile_or_active(profile);
  if (key == DEFAULT_PROFILE_KEY) return torrents_dir_;
  return profiles_dir_ / path_from_text(key) / "torrents";
}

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
