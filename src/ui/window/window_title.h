#pragma once
// The main window's title from the catalog's product name and the
// configured version text.
#include <string>
#include <string_view>

namespace qm {

// "{base} v{version} Reroreve"; the product word, a leading "v" and (in the
// portable build) "portable" are dropped from the version, case-insensitively,
// and surrounding separators trimmed. Without a version: "{base} Reroreve".
// A non-portable build leaves out " Reroreve".
[[nodiscard]] std::string compose_window_title(std::string_view base, std::string_view version, bool portable);

}  // namespace qm
