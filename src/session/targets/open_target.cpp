/*
 * Decides what an opened text refers to: after normalisation, a "magnet:" prefix wins, and
 * otherwise a ".torrent" suffix is checked against the file system.
 */
#include "session/targets/open_target.h"

#include "session/locations/save_paths.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <filesystem>
#include <system_error>

namespace qm {

bool has_torrent_suffix(const std::string& path) {
  constexpr std::string_view suffix = ".torrent";
  return path.size() >= suffix.size() && equals_ci(std::string_view(path).substr(path.size() - suffix.size()), suffix);
}

OpenTarget classify_open_target(const std::string& target) {
  OpenTarget out;
  out.text = normalize_open_target_path(target);
  if (out.text.empty()) return out;
  if (starts_with_ci(out.text, "magnet:")) {
    out.kind = OpenTargetKind::magnet;
    return out;
  }
  if (!has_torrent_suffix(out.text)) return out;
  std::error_code ec;
  // The error-code overload does not throw. A failed lookup is reported as a missing torrent, the
  // same as a path that does not exist.
  const auto status = std::filesystem::status(path_from_text(out.text), ec);
  if (!ec && std::filesystem::is_regular_file(status)) {
    out.kind = OpenTargetKind::torrent_file;
  } else if (ec || !std::filesystem::exists(status)) {
    out.kind = OpenTargetKind::missing_torrent;
  }
  return out;
}

}  // namespace qm
