#pragma once
// The configuration document: loaded once at start-up, kept in memory by the
// window, and saved whole after each change under the state key "config".
#include "utils/json.h"

#include <array>
#include <string_view>

namespace qm {

// The keys whose values are secrets: never logged, stored protected.
inline constexpr std::array<std::string_view, 3> SECRET_CONFIG_KEYS = {
    "network.proxy.password", "security.virustotal_api_key", "tmdb.api_key"};

// Makes the state database ready, reads the stored document, merges it over
// the defaults, sanitises it, creates the folders and saves the document when
// the sanitiser changed something or nothing usable was stored. Secrets are
// plain in the returned document. Failures to create Data/ or to save reach
// the caller.
Json load_config();

// Creates the database and its tables when needed and writes the whole
// document, secrets protected. Throws on failure.
void save_config(const Json& document);

// Creates the Data folder (failure throws) and the folder named by
// `save_path` when it is an absolute path (failure is logged and ignored, so
// an unplugged drive does not stop the program).
void ensure_dirs(const Json& document);

// The stored form of a document: every non-empty secret protected. A secret
// that cannot be protected is stored empty rather than in the clear.
[[nodiscard]] Json protect_config_secrets(const Json& document);

// Opens the secrets of a stored document in place: protected values that
// cannot be opened become empty. Returns whether a plain (unprotected)
// non-empty secret was found, which the next save protects.
bool reveal_config_secrets(Json& stored);

}  // namespace qm
