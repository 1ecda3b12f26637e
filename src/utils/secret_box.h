#pragma once
// Protection of the secrets kept in the configuration (proxy password, API
// keys). The stored form is "qmsec1:" + base64(nonce | ciphertext | tag),
// AES-256-GCM with a random per-user key that lives outside the portable
// folder: $XDG_CONFIG_HOME/quillmere/secret.key (or ~/.config/...), mode
// 0600 in a 0700 folder. A copied portable folder therefore carries no
// readable secret to another user or machine.
//
// Nothing here logs a secret or its stored form.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view SECRET_MARK = "qmsec1:";

// Where the per-user key is kept.
[[nodiscard]] std::filesystem::path secret_key_path();

[[nodiscard]] bool is_protected_secret(std::string_view stored);

// The stored form of a secret; `context` (the configuration key) is bound to
// the text so a protected value cannot be moved to another key. Empty text
// stays empty. Creates the key on first use; nothing when no key can be
// created or used.
[[nodiscard]] std::optional<std::string> protect_secret(std::string_view plain, std::string_view context);

// The plain text of a stored value: unmarked text is returned as it is; a
// protected value that cannot be opened (another user, machine or key) gives
// nothing. Never creates the key.
[[nodiscard]] std::optional<std::string> reveal_secret(std::string_view stored, std::string_view context);

}  // namespace qm
