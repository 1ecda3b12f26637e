#pragma once
// Tracker URLs and magnet links stay readable in the logs, their keys do
// not: private trackers put a per-user passkey in the query or the path, and
// anyone holding it can announce as that user.
#include <string>
#include <string_view>

namespace qm {

// What stands in the place of a secret.
inline constexpr std::string_view MASKED_SECRET = "***";

// One URL (with or without its scheme) or magnet link with its secrets
// replaced by "***": the values of query parameters named like a key or a
// password (passkey, pk, key, authkey, auth, token, secret, password, pass,
// uid, ...), path segments that are long alphanumeric keys, the password of
// user:password@ (a lone user part is masked whole), and inside a magnet link
// the same for every tracker (tr) and web seed (ws, as, xs) value. Scheme,
// host, port, the rest of the path, a magnet's xt and dn stay as they are.
[[nodiscard]] std::string mask_url_secrets(std::string_view url);

// A free text such as a log line with mask_url_secrets applied to every URL
// and magnet link in it; URLs end at white space, quotes and angle brackets.
// Secret parameters and tr values of a magnet link that white space or a
// quote has cut apart are masked as well.
[[nodiscard]] std::string mask_secrets_in_text(std::string_view text);

}  // namespace qm
