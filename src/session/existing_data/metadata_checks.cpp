/*
 * Decides whether a torrent's metadata may be added under the unsafe-path setting, and turns the
 * engine's own blocking failures into the same localised texts. Paths are judged before links, so
 * a torrent with both reports only its paths.
 */
#include "session/existing_data/metadata_checks.h"

#include "core/engine/metadata_security.h"
#include "core/engine_messages.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <vector>

namespace qm {

namespace {

// Blank or whitespace-only entries are skipped and at most three names are joined, so "a", " ",
// "b", "c", "d" gives "a, b, c"; `none` stands in when nothing was named.
std::string first_three(const std::vector<std::string>& paths, const char* none) {
  std::string out;
  int named = 0;
  for (const std::string& path : paths) {
    if (trim(path).empty()) continue;
    if (named == 3) break;
    if (named++ > 0) out += ", ";
    out += path;
  }
  return out.empty() ? none : out;
}

}  // namespace

MetadataSecurity validate_torrent_metadata_security(const TorrentInspection& metadata, const Json& config) {
  // With the setting off, every torrent passes as secure with no reason.
  if (!read_security_block_unsafe_torrent_paths(config)) return {};
  std::vector<std::string> unsafe;
  for (const std::string& path : metadata.unsafe_paths) {
    if (!path.empty()) unsafe.push_back(path);
  }
  // The per-file test runs only when the engine reported no unsafe paths itself.
  if (unsafe.empty()) {
    for (const TorrentFileEntry& file : metadata.files) {
      if (!engine::is_safe_torrent_relative_path(file.path)) unsafe.push_back(file.path);
    }
  }
  // An entry without a path counts as an empty (unsafe) one, named "..".
  if (!unsafe.empty()) {
    return {false, t("torrent_security_unsafe_paths", config, {{"paths", first_three(unsafe, "..")}})};
  }
  std::vector<std::string> links;
  for (const std::string& link : metadata.special_links) {
    if (!link.empty()) links.push_back(link);
  }
  if (!links.empty()) return {false, t("torrent_security_links_blocked", config, {{"paths", first_three(links, "-")}})};
  return {};
}

std::string localize_torrent_add_error(const std::string& failure, const Json& config) {
  // The engine names no paths here, so the placeholders stand in for them.
  if (failure == ENGINE_BLOCKED_UNSAFE_PATHS) return t("torrent_security_unsafe_paths", config, {{"paths", ".."}});
  if (failure == ENGINE_BLOCKED_LINKS) return t("torrent_security_links_blocked", config, {{"paths", "-"}});
  return failure;
}

}  // namespace qm
