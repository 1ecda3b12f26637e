/*
 * Backs the torrent-creation dialog with logic that reads and writes a JSON configuration but
 * touches no widgets. A CreateTorrentForm keeps only a reference to the configuration and looks up
 * the remembered source, output and output folder keys on each call, so later edits are seen. Its
 * only own state is the automatic-output flag. The dialog calls source_changed while the source is
 * edited, accept before creating, and options to turn accepted values into engine arguments. After
 * a successful creation, the static save_recent_sources writes the four remembered keys back.
 */
#include "session/creation/create_form.h"

#include "core/engine/torrent_creation.h"
#include "platform/user_folders.h"
#include "session/creation/creation_rules.h"
#include "utils/config_reading.h"
#include "utils/config_sanitize.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QString>

#include <filesystem>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;
using engine::strip_trailing_separators;

namespace {

constexpr const char* RECENT_KEY = "ui.create_recent_sources";
constexpr const char* LAST_SOURCE_KEY = "ui.create_last_source_path";
constexpr const char* LAST_OUTPUT_KEY = "ui.create_last_output_path";
constexpr const char* LAST_OUTPUT_DIR_KEY = "ui.create_last_output_dir";

// A missing key gives an empty string; otherwise the value goes through trimmed_text_or.
std::string dotted_text(const Json& config, const char* key) {
  const Json* value = find_dotted(config, key);
  return value != nullptr ? trimmed_text_or(*value) : std::string();
}

// Both paths are compared as Qt strings with letter case ignored, so "D:\Media" and "d:\media"
// count as one recent entry.
bool same_path_ignoring_case(const std::string& a, const std::string& b) {
  return qs(a).compare(qs(b), Qt::CaseInsensitive) == 0;
}

// A missing or non-array value gives an empty list. Entries are trimmed, blanks are skipped, and
// later case-insensitive duplicates are dropped so the first spelling is kept. Reading stops at
// MAX_RECENT_SOURCES entries: ["a", " A ", "", "b"] gives ["a", "b"].
std::vector<std::string> clean_recent(const Json* list) {
  std::vector<std::string> items;
  if (list == nullptr || !list->is_array()) return items;
  for (const Json& item : *list) {
    const std::string text = trimmed_text_or(item);
    if (text.empty()) continue;
    bool seen = false;
    for (const std::string& kept : items) seen = seen || same_path_ignoring_case(kept, text);
    if (!seen) items.push_back(text);
    if (static_cast<int>(items.size()) == MAX_RECENT_SOURCES) break;
  }
  return items;
}

// Writes only when the key is absent or holds a different value, and reports whether it wrote, so
// callers know whether the configuration needs saving.
bool set_if_changed(Json& config, const char* key, Json value) {
  const Json* current = find_dotted(config, key);
  if (current != nullptr && *current == value) return false;
  set_dotted(config, key, std::move(value));
  return true;
}

}  // namespace

const std::vector<std::string>& default_trackers() {
  static const std::vector<std::string> trackers = {
      "udp://tracker.openbittorrent.com:80/announce",
      "udp://tracker.opentrackr.org:1337/announce",
  };
  return trackers;
}

CreateTorrentForm::CreateTorrentForm(const Json& config) : config_(config) {}

std::string CreateTorrentForm::language() const { return get_language(config_); }

std::vector<std::string> CreateTorrentForm::recent_sources() const {
  return clean_recent(find_dotted(config_, RECENT_KEY));
}

// The remembered last source wins and the first recent entry is the fallback; when both are
// missing the field starts empty.
std::string CreateTorrentForm::initial_source() const {
  std::string source = dotted_text(config_, LAST_SOURCE_KEY);
  if (source.empty()) {
    const std::vector<std::string> recent = recent_sources();
    if (!recent.empty()) source = recent.front();
  }
  return source;
}

std::string CreateTorrentForm::initial_output() const {
  return normalize_output_path(dotted_text(config_, LAST_OUTPUT_KEY));
}

// A configured save_path is returned expanded. Otherwise the result is the DOCUMENTS user folder
// (or home plus "Documents") with a fixed app folder name appended. When neither is known, that
// folder name is returned alone, as a relative path.
std::string CreateTorrentForm::fallback_folder() const {
  const std::string configured = expand_user_and_variables(dotted_text(config_, "save_path"));
  if (!configured.empty()) return configured;
  const UserFolders folders = current_user_folders();
  std::string documents;
  for (const auto& [key, folder] : folders.user_dirs) {
    if (key == "DOCUMENTS") documents = folder;
  }
  if (documents.empty() && !folders.home.empty()) documents = path_text(path_from_text(folders.home) / "Documents");
  return documents.empty() ? std::string("Quillmere") : path_text(path_from_text(documents) / "Quillmere");
}

std::string CreateTorrentForm::suggest_output_path(const std::string& source_text) const {
  // Trailing separators are stripped first, so "/data/show/" yields the name "show" instead of an
  // empty filename.
  const std::string source = strip_trailing_separators(trim(source_text));
  const fs::path path = path_from_text(source);
  std::error_code ec;
  std::string name;
  std::string folder;
  if (!source.empty()) {
    // A folder keeps its full name. Anything else, including a path that does not exist yet, loses
    // its extension through stem. Example: "/data/movie.mkv" gives "movie" in "/data", so the
    // result is "/data/movie.torrent".
    if (fs::is_directory(path, ec)) {
      name = path_text(path.filename());
      folder = path_text(path.parent_path());
    } else {
      name = path_text(path.stem());
      folder = path_text(path.parent_path());
    }
  }
  // Covers an empty source and a root path, whose filename is empty.
  if (name.empty()) name = "share";
  // The remembered output folder overrides the source's folder. When it is not stored, the folder
  // of the last output path stands in.
  std::string remembered = expand_user_and_variables(dotted_text(config_, LAST_OUTPUT_DIR_KEY));
  if (remembered.empty()) {
    const std::string last_output = expand_user_and_variables(dotted_text(config_, LAST_OUTPUT_KEY));
    if (!last_output.empty()) remembered = path_text(path_from_text(last_output).parent_path());
  }
  if (!remembered.empty()) folder = remembered;
  // is_folder_writable creates a missing folder, so asking for a suggestion can create a directory
  // on disk.
  if (folder.empty() || !is_folder_writable(folder)) folder = fallback_folder();
  return path_text(path_from_text(folder) / path_from_text(name + ".torrent"));
}

// Returns nothing once the user has picked an output, so the caller leaves the output field alone.
std::optional<std::string> CreateTorrentForm::source_changed(const std::string& source) const {
  if (!automatic_) return std::nullopt;
  return suggest_output_path(source);
}

std::string CreateTorrentForm::output_path(const CreateFormValues& values) const {
  const std::string typed = normalize_output_path(values.output);
  if (!typed.empty()) return typed;
  return normalize_output_path(suggest_output_path(values.source));
}

// Checks run in a fixed order and stop at the first failure. The source and output in values are
// rewritten only when every check passes.
std::optional<std::string> CreateTorrentForm::accept(CreateFormValues& values) const {
  const std::string lang = language();
  const std::string source = trim(values.source);
  std::error_code ec;
  // An error while testing existence leaves exists false, so an unreadable source is reported as
  // missing.
  if (source.empty() || !fs::exists(path_from_text(source), ec)) return t_in(lang, "create_error_source_missing");
  if (!source_has_files(source)) return t_in(lang, "create_error_no_files");
  const std::string output = output_path(values);
  if (output.empty()) return t_in(lang, "create_error_output_missing");
  if (output_inside_source(source, output)) {
    return t_in(lang, "create_error_output_inside_source", {{"path", output}});
  }
  // A bare file name has no parent, so the fallback folder is the one tested for writing; the
  // output itself stays as typed.
  std::string folder = path_text(path_from_text(output).parent_path());
  if (folder.empty()) folder = fallback_folder();
  if (!is_folder_writable(folder)) return t_in(lang, "create_error_output_unwritable", {{"path", folder}});
  // An out-of-range piece size becomes 0, the automatic size, instead of failing the form.
  if (!is_valid_piece_size(values.piece_size)) values.piece_size = 0;
  values.source = source;
  values.output = output;
  return std::nullopt;
}

// Trims, normalises and validates again on its own, so values that skipped accept still give a
// ".torrent" path and a legal piece size. start_after is not passed on here.
CreateTorrentOptions CreateTorrentForm::options(const CreateFormValues& values) {
  CreateTorrentOptions o;
  o.source_path = trim(values.source);
  o.output_path = normalize_output_path(values.output);
  o.trackers = parse_url_list(values.trackers);
  o.web_seeds = parse_url_list(values.web_seeds);
  o.comment = compose_comment(values.description, values.site, values.rss, values.related);
  o.private_torrent = values.private_torrent;
  o.piece_size = is_valid_piece_size(values.piece_size) ? values.piece_size : 0;
  o.save_file_order = values.save_file_order;
  o.create_with_encryption = values.create_with_encryption;
  return o;
}

bool CreateTorrentForm::save_recent_sources(Json& config, const std::string& source_text, const std::string& output) {
  const std::string source = trim(source_text);
  if (source.empty()) return false;
  std::vector<std::string> recent = clean_recent(find_dotted(config, RECENT_KEY));
  // Any earlier entry for the same path, in any letter case, is removed before the source goes to
  // the front. Example: ["B", "a"] with source "A" becomes ["A", "B"].
  std::erase_if(recent, [&](const std::string& item) { return same_path_ignoring_case(item, source); });
  recent.insert(recent.begin(), source);
  if (static_cast<int>(recent.size()) > MAX_RECENT_SOURCES) recent.resize(MAX_RECENT_SOURCES);
  Json list = Json::array();
  for (const std::string& item : recent) list.push_back(item);
  const std::string normalized = normalize_output_path(output);
  bool changed = set_if_changed(config, RECENT_KEY, std::move(list));
  // The call sits before "|| changed" so it always runs; the other order would short-circuit and
  // skip the write once an earlier key had changed.
  changed = set_if_changed(config, LAST_SOURCE_KEY, source) || changed;
  changed = set_if_changed(config, LAST_OUTPUT_KEY, normalized) || changed;
  // The stored folder is the parent of the normalised output, so an empty output stores an empty
  // folder.
  changed = set_if_changed(config, LAST_OUTPUT_DIR_KEY, path_text(path_from_text(normalized).parent_path())) || changed;
  return changed;
}

}  // namespace qm
