/*
 * Keeps the configuration in the state database under one key. load_config prepares the database,
 * reads the stored document, opens its secrets, lays it over the defaults, sanitises it, creates
 * folders and writes it back when needed. save_config seals secrets on every write, so only the
 * stored copy holds sealed ones.
 */
#include "utils/config.h"

#include "utils/app_log.h"
#include "utils/config_reading.h"
#include "utils/config_sanitize.h"
#include "utils/config_schema.h"
#include "utils/portable_paths.h"
#include "utils/secret_box.h"
#include "utils/state_db.h"
#include "utils/state_startup.h"
#include "utils/text.h"

#include <filesystem>
#include <system_error>

namespace qm {

Json protect_config_secrets(const Json& document) {
  // Works on a copy, so the caller's document keeps its plain secrets.
  Json stored = document;
  for (std::string_view key : SECRET_CONFIG_KEYS) {
    const Json* value = find_dotted(stored, key);
    if (value == nullptr || !value->is_string()) continue;
    const std::string plain = value->get<std::string>();
    // Empty and already sealed values are skipped, so a second save does not seal a secret twice.
    if (plain.empty() || is_protected_secret(plain)) continue;
    std::optional<std::string> sealed = protect_secret(plain, key);
    if (!sealed) log_line("config: secret protection unavailable, " + std::string(key) + " stored empty");
    // When sealing fails, value_or writes an empty text, never the plain one.
    set_dotted(stored, key, sealed.value_or(std::string()));
  }
  return stored;
}

bool reveal_config_secrets(Json& stored) {
  bool plain_found = false;
  for (std::string_view key : SECRET_CONFIG_KEYS) {
    const Json* value = find_dotted(stored, key);
    if (value == nullptr || !value->is_string()) continue;
    const std::string text = value->get<std::string>();
    if (is_protected_secret(text)) {
      set_dotted(stored, key, reveal_secret(text, key).value_or(std::string()));
    } else if (!text.empty()) {
      plain_found = true;
    }
  }
  return plain_found;
}

void ensure_dirs(const Json& document) {
  // This call takes no error_code, so a failure throws std::filesystem::filesystem_error to the
  // caller.
  std::filesystem::create_directories(data_path());
  const Json* save_path = find_dotted(document, "save_path");
  if (save_path == nullptr || !save_path->is_string()) return;
  const std::string text = trim(save_path->get<std::string>());
  if (text.empty()) return;
  const std::filesystem::path folder = path_from_text(expand_user_and_variables(text));
  // Relative paths are skipped rather than created under the working directory.
  if (!folder.is_absolute()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) log_line("config: cannot create save folder " + path_text(folder) + ": " + ec.message());
}

void save_config(const Json& document) {
  const std::filesystem::path database = initialize_database();
  write_state_value(STATE_KEY_CONFIG, protect_config_secrets(document), database);
}

Json load_config() {
  prepare_state_database();
  Json stored = read_state_value(STATE_KEY_CONFIG);
  bool plain_secret = false;
  if (stored.is_object()) plain_secret = reveal_config_secrets(stored);

  Json merged = DEFAULT_CONFIG();
  if (stored.is_object()) merged = merge_config(merged, stored);
  SanitizedConfig sanitized = sanitize_config(std::move(merged), stored);

  ensure_dirs(sanitized.document);
  // A plain secret forces a save: a stored plain tmdb.api_key "abc" sets plain_secret, and
  // save_config writes it back sealed.
  if (sanitized.changed || !stored.is_object() || plain_secret) save_config(sanitized.document);
  return std::move(sanitized.document);
}

}  // namespace qm
