/*
 * Window-free helpers for torrent creation: parsing form fields, piece-size rules, checks on
 * output paths and sources, the seeding folder, and user texts for failures. Paths cross between
 * std::string and std::filesystem as UTF-8 through from_utf8 and to_utf8. Sources are stripped of
 * surrounding quotes and trailing separators before use, so pasted quoted paths work.
 */
#include "session/creation/creation_rules.h"

#include "core/engine/torrent_creation.h"
#include "session/locations/save_paths.h"
#include "utils/config_readers.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QFile>
#include <QUuid>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace qm {

namespace fs = std::filesystem;
using engine::strip_trailing_separators;

namespace {

constexpr PieceChoice kPieceChoices[] = {
    {"create_piece_auto", 0},          {"create_piece_256k", 262144}, {"create_piece_512k", 524288},
    {"create_piece_1m", 1048576},      {"create_piece_2m", 2097152},  {"create_piece_4m", 4194304},
};

constexpr std::int64_t MIN_PIECE = 16 * 1024;
constexpr std::int64_t MAX_PIECE = 16 * 1024 * 1024;

constexpr std::string_view SOURCE_CHANGED = engine::SOURCE_CHANGED_TEXT;
constexpr std::string_view OUTPUT_INSIDE = engine::OUTPUT_INSIDE_SOURCE_TEXT;

// The bytes are read as UTF-8 through u8string, so non-ASCII names do not depend on the platform's
// narrow encoding.
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string to_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Strips matching outer quotes repeatedly, trimming each time. A source such as " 'a' " wrapped in
// double quotes becomes a, while a mismatched pair of double and single quotes is kept.
std::string strip_quotes(std::string text) {
  text = trim(text);
  while (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = trim(text.substr(1, text.size() - 2));
  }
  return text;
}

std::size_t find_ci(const std::string& text, std::string_view needle) {
  return to_lower_ascii(text).find(to_lower_ascii(needle));
}

}  // namespace

std::span<const PieceChoice> piece_choices() { return kPieceChoices; }

bool is_valid_piece_size(std::int64_t bytes) {
  if (bytes == 0) return true;
  // bytes & (bytes - 1) clears the lowest set bit, so it is zero only for a power of two. Example:
  // 262144 passes and 300000 fails; negative values fail the minimum.
  return bytes >= MIN_PIECE && bytes <= MAX_PIECE && (bytes & (bytes - 1)) == 0;
}

std::vector<std::string> parse_url_list(std::string_view text) {
  std::string unified(text);
  std::replace(unified.begin(), unified.end(), ',', '\n');
  std::vector<std::string> items;
  std::set<std::string> seen;
  std::size_t start = 0;
  // Using <= lets the last segment be read, even an empty one after a trailing separator. Empty
  // text yields one empty line, which is skipped.
  while (start <= unified.size()) {
    std::size_t end = unified.find('\n', start);
    if (end == std::string::npos) end = unified.size();
    const std::string line = trim(std::string_view(unified).substr(start, end - start));
    // The duplicate key is the Qt case-folded text, but the kept item is the trimmed original: "a,
    // A\nb" gives ["a", "b"].
    if (!line.empty() && seen.insert(u8(qs(line).toCaseFolded())).second) items.push_back(line);
    start = end + 1;
  }
  return items;
}

std::string compose_comment(std::string_view description, std::string_view site, std::string_view rss,
                            std::string_view related) {
  std::vector<std::string> lines;
  const std::string text = trim(description);
  if (!text.empty()) lines.push_back(text);
  if (const std::string v = trim(site); !v.empty()) lines.push_back("Site: " + v);
  if (const std::string v = trim(rss); !v.empty()) lines.push_back("RSS: " + v);
  if (const std::string v = trim(related); !v.empty()) lines.push_back("Related: " + v);
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += "\n";
    joined += line;
  }
  return trim(joined);
}

std::string normalize_output_path(std::string_view text) {
  std::string path = trim(text);
  if (path.empty()) return path;
  // The suffix test uses ASCII case, so "x.TORRENT" stays unchanged and "x" becomes "x.torrent".
  if (!to_lower_ascii(path).ends_with(".torrent")) path += ".torrent";
  return path;
}

bool is_folder_writable(const std::string& folder) {
  if (trim(folder).empty()) return false;
  std::error_code ec;
  const fs::path dir = from_utf8(folder);
  // Creation errors are ignored; the directory test that follows decides.
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return false;
  // The probe has a random dot-named file name. NewOnly makes the open fail rather than overwrite
  // an existing file.
  const QString probe = qs(to_utf8(dir / ("." + u8(QUuid::createUuid().toString(QUuid::WithoutBraces)) + ".tmp")));
  QFile file(probe);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  const bool written = file.write("ok", 2) == 2 && file.flush();
  file.close();
  // The folder counts as writable only if both bytes were written and flushed and the probe was
  // removed again.
  return QFile::remove(probe) && written;
}

bool source_has_files(const std::string& source) {
  std::error_code ec;
  const fs::path path = from_utf8(strip_trailing_separators(strip_quotes(source)));
  if (path.empty()) return false;
  if (fs::is_regular_file(path, ec)) return true;
  if (!fs::is_directory(path, ec)) return false;
  // Unreadable subfolders are skipped; any other iteration error ends the search with false.
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Symlinked entries are skipped, so a link to a file does not count.
    if (it->is_symlink(ec)) continue;
    if (it->is_regular_file(ec)) return true;
  }
  return false;
}

bool output_inside_source(const std::string& source, const std::string& output) {
  return engine::output_inside_source(strip_quotes(source), output);
}

std::string seed_save_path_for_source(const std::string& source, const Json& config) {
  const std::string text = strip_trailing_separators(strip_quotes(source));
  if (text.empty()) return normalize_save_path(read_save_path(config));
  std::error_code ec;
  // When absolute fails, the path is used as given. lexically_normal can leave a trailing
  // separator, which the next step strips so parent_path moves up one level: "/x/y/show" and
  // "/x/y/movie.mkv" both give "/x/y".
  fs::path path = fs::absolute(from_utf8(text), ec).lexically_normal();
  if (ec) path = from_utf8(text);
  const fs::path clean = from_utf8(strip_trailing_separators(to_utf8(path)));
  return normalize_save_path(to_utf8(clean.parent_path()));
}

std::string creation_failure_message(const std::string& raw, const std::string& output_path,
                                     const std::string& language) {
  const auto folder_of_output = [&] {
    const fs::path folder = from_utf8(output_path).parent_path();
    return to_utf8(folder);
  };
  // Order matters: the permission texts are matched first, ignoring case, then an empty source.
  // The two engine markers are then matched with exact case, and the text after the marker becomes
  // the path.
  if (find_ci(raw, "permission denied") != std::string::npos ||
      find_ci(raw, "read-only file system") != std::string::npos) {
    return t_in(language, "create_error_output_unwritable", {{"path", folder_of_output()}});
  }
  if (find_ci(raw, "no files in torrent") != std::string::npos) return t_in(language, "create_error_no_files");
  if (const std::size_t at = raw.find(SOURCE_CHANGED); at != std::string::npos) {
    return t_in(language, "create_error_source_changed", {{"path", raw.substr(at + SOURCE_CHANGED.size())}});
  }
  if (const std::size_t at = raw.find(OUTPUT_INSIDE); at != std::string::npos) {
    return t_in(language, "create_error_output_inside_source", {{"path", raw.substr(at + OUTPUT_INSIDE.size())}});
  }
  std::string text = raw;
  // Everything from the first "traceback", in any case, is dropped, leaving the leading message.
  if (const std::size_t at = find_ci(text, "traceback"); at != std::string::npos) text = text.substr(0, at);
  text = trim(text);
  return text.empty() ? t_in(language, "dialog_error") : text;
}

}  // namespace qm
