/*
 * Repairs a merged configuration document at load time and reports whether any value it writes
 * differs from what was already there. sanitize_config gives the merged document and the stored
 * one to a one-shot Sanitizer. Its run method applies section rebuilds, single-key rules and
 * special cases in a fixed order, and every write goes through set_single or replace_section, so
 * the change flag rises only on a real difference. Generic rules come from the key table through
 * apply_rule, while the port, encryption, update URL, cache size, torrent cap, save path, version
 * and user agent have their own code. Free helpers merge documents, read the port out of
 * listen_interfaces and remap the save path after expanding ~ and environment variables.
 */
#include "utils/config_sanitize.h"

#include "utils/config_access.h"
#include "utils/config_reading.h"
#include "utils/config_schema.h"
#include "utils/portable_paths.h"
#include "utils/service_endpoints.h"
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <system_error>

namespace qm {

namespace {

// Port used whenever listen_interfaces yields no number in the range 1024–65535.
constexpr int kFallbackListenPort = 6881;

// A static null bound by reference when a section is missing or not an object; being
// function-local static keeps the reference valid after the call returns.
const Json& missing_value() {
  static const Json null_value;
  return null_value;
}

bool has_member(const Json& object, std::string_view key) {
  return object.is_object() && object.find(std::string(key)) != object.end();
}

// Keeps only string items that are non-blank after trimming, and drops later duplicates. keep_last
// then trims from the front, so with keep_last 500 and 520 unique texts the first 20 go; keep_last
// 0 keeps all of them.
Json cleaned_text_list(const Json& value, std::size_t keep_last) {
  Json result = Json::array();
  if (!value.is_array()) return result;
  std::set<std::string> seen;
  for (const Json& item : value) {
    if (!item.is_string()) continue;
    std::string text = trim(item.get<std::string>());
    if (text.empty() || !seen.insert(text).second) continue;
    result.push_back(std::move(text));
  }
  if (keep_last > 0 && result.size() > keep_last) {
    result.erase(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(result.size() - keep_last));
  }
  return result;
}

// The generic rules of the key table; `value` is nullptr when the key is
// missing. The readers of single values read by the same rows.
Json apply_rule(const ConfigKey& row, const Json* value) {
  // A missing key takes the row's default, which config_key_table has already resolved for
  // computed rows; a key that is present but null is passed on to the rule.
  if (value == nullptr) return row.default_value;
  switch (row.rule) {
    case LoadRule::boolean:
      return read_bool(row, value, TruthReading::strict);
    case LoadRule::whole_number:
      return read_whole(row, value);
    case LoadRule::trimmed_text:
      // The row's default text doubles as the fallback, so a non-string value becomes that
      // default.
      return trimmed_text_or(*value, row.default_value.get<std::string>());
    case LoadRule::choice:
      return read_choice(row, value);
    case LoadRule::text_list:
      return cleaned_text_list(*value, row.keep_last);
    // Rows marked none or special come back unchanged here; the special ones are handled by the
    // Sanitizer's own steps.
    case LoadRule::none:
    case LoadRule::special:
      break;
  }
  return *value;
}

class Sanitizer final {
 public:
  Sanitizer(Json merged, const Json& stored)
      : doc_(std::move(merged)), stored_(stored), table_(config_key_table()) {
    // A merged value that is not an object is replaced whole by the defaults and counted as a
    // change.
    if (!doc_.is_object()) {
      doc_ = DEFAULT_CONFIG();
      changed_ = true;
    }
  }

  // Order matters. network first gives its section an object filled with defaults before its keys
  // are repaired; updates rebuilds its section before fixing the URL; and sections_of_wrong_type
  // runs last so every remaining default section ends up an object.
  SanitizedConfig run() {
    network();
    encryption();
    rebuild_section("notifications");
    rebuild_section("security");
    updates();
    cache_size();
    single("disk_cache_reset_interval_sec");
    max_total_torrents();
    for (std::string_view key : {"connections_limit", "active_downloads", "active_seeds", "unchoke_slots_limit",
                                 "max_connections_per_torrent", "max_upload_slots_per_torrent"}) {
      single(key);
    }
    rebuild_section("queue");
    rebuild_section("backup");
    save_path();
    version_and_user_agent();
    obsolete_keys();
    sections_of_wrong_type();
    return {std::move(doc_), changed_};
  }

 private:
  const ConfigKey& row(std::string_view key) const {
    const ConfigKey* found = find_config_key(table_, key);
    if (found == nullptr) std::abort();  // a key missing from the table is a programming error
    return *found;
  }

  void set_single(std::string_view key, Json value) {
    const Json* old = find_dotted(doc_, key);
    // A missing key always counts as a change, so writing a fresh default marks the document as
    // changed.
    if (old == nullptr || *old != value) changed_ = true;
    set_dotted(doc_, key, std::move(value));
  }

  // Runs the key's table rule on its current value, or uses its default when the key is absent,
  // and writes the result back.
  void single(std::string_view key) { set_single(key, apply_rule(row(key), find_dotted(doc_, key))); }

  // Sets a whole section and records a change when its sorted compact text
  // differs from the old one.
  void replace_section(std::string_view section, Json rebuilt) {
    const Json* old = find_dotted(doc_, section);
    if (old == nullptr || dump_sorted(*old) != dump_sorted(rebuilt)) changed_ = true;
    set_dotted(doc_, section, std::move(rebuilt));
  }

  // A section that keeps exactly the keys of the table, each through its rule.
  void rebuild_section(std::string_view section) {
    const Json* old = find_dotted(doc_, section);
    // A section that is not an object is read as empty, so every key in it takes its default.
    const Json& source = old != nullptr && old->is_object() ? *old : missing_value();
    // The rebuilt section starts empty, so keys of the old section that have no table row are
    // dropped.
    Json rebuilt = Json::object();
    const std::string prefix = std::string(section) + ".";
    for (const ConfigKey& key_row : table_) {
      if (!key_row.key.starts_with(prefix)) continue;
      const std::string name(key_row.key.substr(prefix.size()));
      const Json* value = source.is_object() ? find_dotted(source, name) : nullptr;
      rebuilt[name] = apply_rule(key_row, value);
    }
    replace_section(section, std::move(rebuilt));
  }

  void ensure_section_object(std::string_view section) {
    const Json* current = find_dotted(doc_, section);
    if (current != nullptr && current->is_object()) return;
    const Json defaults = DEFAULT_CONFIG();
    Json fallback = Json::object();
    if (const Json* section_defaults = find_dotted(defaults, section); section_defaults != nullptr) {
      fallback = *section_defaults;
    }
    set_dotted(doc_, section, std::move(fallback));
    // A section the defaults do not know becomes an empty object.
    changed_ = true;
  }

  void network() {
    ensure_section_object("network");
    incoming_port();
    single("network.transport_mode");
    single("network.mixed_mode_algorithm");
    single("network.force_ipv4_trackers");
  }

  void incoming_port() {
    // value() yields null when listen_interfaces is absent, so the port then falls back to 6881.
    const int listen_port = listen_port_from_interfaces(doc_.value("listen_interfaces", Json()));
    const Json* old = find_dotted(doc_, "network.incoming_port");
    const Json& source = old != nullptr && old->is_object() ? *old : missing_value();

    std::string mode = source.is_object() ? lowered_word(source.value("mode", Json())) : std::string();
    // A mode that is unknown or missing becomes "manual".
    if (mode != "manual" && mode != "generate" && mode != "random_startup") mode = "manual";

    std::int64_t value = source.is_object() ? whole_number_or(source.value("value", Json()), 0) : 0;
    if (value < 1024 || value > 65535) value = listen_port;
    const Json* stored_port = find_dotted(stored_, "network.incoming_port");
    // When the stored document had no incoming_port object, the port follows listen_interfaces
    // even if the value read was in range.
    if (stored_port == nullptr || !stored_port->is_object()) value = listen_port;

    Json rebuilt = Json::object();
    rebuilt["mode"] = mode;
    rebuilt["value"] = value;
    replace_section("network.incoming_port", std::move(rebuilt));
  }

  void encryption() {
    const Json* raw = find_dotted(doc_, "encryption");
    std::string value;
    // Missing, null or blank encryption becomes "require". An unknown word becomes "prefer" when
    // the stored document had the key, and "require" otherwise.
    if (raw == nullptr || raw->is_null() || (raw->is_string() && trim(raw->get<std::string>()).empty())) {
      value = "require";
    } else {
      value = lowered_word(*raw);
      if (value != "require" && value != "prefer" && value != "disable") {
        value = has_member(stored_, "encryption") ? "prefer" : "require";
      }
    }
    // When the stored value is an object without an encryption key, "prefer" overrides every
    // choice above; a null or non-object stored value leaves the earlier choice in place.
    if (stored_.is_object() && !has_member(stored_, "encryption")) value = "prefer";
    set_single("encryption", value);
  }

  void updates() {
    rebuild_section("updates");
    // rebuild_section has just made updates an object, so this reference points at that rebuilt
    // object.
    Json& section = doc_["updates"];
    const Json* old_url = find_dotted(doc_, "updates.url");
    std::string url = old_url != nullptr ? trimmed_text_or(*old_url) : std::string();
    const std::string former_here = former_update_manifest_url();
    const std::string former_default = std::string(DEFAULT_SERVICE_BASE) + std::string(FORMER_UPDATE_MANIFEST_PATH);
    // A blank URL, or either former manifest address compared case-insensitively, is replaced by
    // the current default.
    if (url.empty() || equals_ci(url, former_here) || equals_ci(url, former_default)) {
      url = default_update_manifest_url();
    }
    // The rebuilt section was compared before these two rules: compare again.
    const std::string before = dump_sorted(section);
    section["url"] = url;
    // verification_mode is forced to "none" whatever was stored.
    section["verification_mode"] = "none";
    if (dump_sorted(section) != before) changed_ = true;
  }

  void cache_size() {
    const ConfigKey& key_row = row("cache_size_mb");
    // A missing key starts at 512, and a stored 256 is raised to 512 before clamping to the row's
    // range; with the table's 16..1024, 2048 becomes 1024 and 8 becomes 16.
    std::int64_t size = 512;
    if (const Json* value = find_dotted(doc_, "cache_size_mb"); value != nullptr) size = whole_number_or(*value, 512);
    if (size == 256) size = 512;
    set_single("cache_size_mb", clamp_int(size, key_row.min, key_row.max));
  }

  void max_total_torrents() {
    // 0 is kept and negatives become 0; values from 1 to 149 rise to 150 and values above 1500
    // fall to 1500, so 40 becomes 150.
    std::int64_t cap = 0;
    if (const Json* value = find_dotted(doc_, "max_total_torrents"); value != nullptr) cap = whole_number_or(*value, 0);
    if (cap < 0) cap = 0;
    if (cap >= 1 && cap <= 149) cap = 150;
    if (cap > 1500) cap = 1500;
    set_single("max_total_torrents", cap);
  }

  void save_path() { set_single("save_path", remap_save_path(doc_.value("save_path", Json()))); }

  void version_and_user_agent() {
    set_single("app_version", std::string(APP_VERSION));
    const std::string target = std::string(APP_PRODUCT_NAME) + "/" + std::string(APP_VERSION);
    const Json* agent = find_dotted(doc_, "user_agent");
    const std::string text = agent != nullptr && agent->is_string() ? trim(agent->get<std::string>()) : std::string();
    // Only an empty agent, or one equal to "quillmere" or starting with "quillmere/" in any case,
    // is rewritten to the current name and version; any other agent is left as it is.
    const bool ours = text.empty() || equals_ci(text, "quillmere") || starts_with_ci(text, "quillmere/");
    if (ours) set_single("user_agent", target);
  }

  void obsolete_keys() {
    // erase returns the number of members removed, so the flag rises only when the obsolete key
    // was present.
    if (doc_.erase("peer_client_strict_zj") > 0) changed_ = true;
  }

  // Sections that no rule rebuilds still have to be objects: a hand-edited
  // "ui": 5 would otherwise hide every default of the section.
  void sections_of_wrong_type() {
    const Json defaults = DEFAULT_CONFIG();
    for (const auto& [name, value] : defaults.items()) {
      if (value.is_object()) ensure_section_object(name);
    }
  }

  Json doc_;
  // A reference, so the stored document passed to sanitize_config must outlive run.
  const Json& stored_;
  // A copy of the key table with computed defaults already resolved, built once per Sanitizer.
  std::vector<ConfigKey> table_;
  bool changed_ = false;
};

// Backslashes become slashes, trailing slashes go and ASCII letters are lowered, so "D:\Films\"
// and "d:/films" compare equal.
std::string normal_form(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  return to_lower_ascii(out);
}

bool has_drive_letter(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) != 0 && text[1] == ':';
}

// A Windows path such as "D:\Films" counts as absolute wherever the portable
// folder was carried to.
bool is_absolute_text(std::string_view text) {
  // A drive letter followed by a slash or backslash counts as absolute even where the platform
  // path type would not treat it so.
  if (has_drive_letter(text) && text.size() >= 3 && (text[2] == '/' || text[2] == '\\')) return true;
  return path_from_text(text).is_absolute();
}

bool drive_is_missing(std::string_view text) {
  if (!has_drive_letter(text)) return false;
  std::error_code ec;
  // Only the drive root, such as "D:/", is probed, and a filesystem error counts the drive as
  // missing.
  const bool exists = std::filesystem::exists(path_from_text(std::string(text.substr(0, 2)) + "/"), ec);
  return ec || !exists;
}

}  // namespace

Json merge_config(const Json& base, const Json& overlay) {
  Json result = base;
  // When either side is not an object, the overlay is returned if it is an object; otherwise the
  // copy of base is returned, so a null overlay keeps all the defaults.
  if (!result.is_object() || !overlay.is_object()) return overlay.is_object() ? overlay : result;
  for (const auto& [key, value] : overlay.items()) {
    const auto it = result.find(key);
    // Only an object over an object merges recursively; lists and scalars replace the base value
    // whole.
    if (it != result.end() && it->is_object() && value.is_object()) {
      *it = merge_config(*it, value);
    } else {
      result[key] = value;
    }
  }
  return result;
}

SanitizedConfig sanitize_config(Json merged, const Json& stored) {
  return Sanitizer(std::move(merged), stored).run();
}

int listen_port_from_interfaces(const Json& listen_interfaces) {
  if (!listen_interfaces.is_string()) return kFallbackListenPort;
  const std::string text = trim(listen_interfaces.get<std::string>());
  // The last colon is used, so "[::]:7000" yields 7000.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return kFallbackListenPort;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kFallbackListenPort;
  }
  const int port = std::stoi(digits);
  return port >= 1024 && port <= 65535 ? port : kFallbackListenPort;
}

std::string expand_user_and_variables(const std::string& text) {
  std::string expanded = text;
  // "~" expands only when it stands alone or comes before a separator, and only when HOME is set
  // and non-empty; "~user" stays as written.
  if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/' || expanded[1] == '\\')) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
      expanded = std::string(home) + expanded.substr(1);
    }
  }
  std::string out;
  out.reserve(expanded.size());
  const auto is_name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  for (std::size_t i = 0; i < expanded.size();) {
    if (expanded[i] != '$') {
      out += expanded[i++];
      continue;
    }
    std::size_t name_begin = i + 1;
    std::size_t name_end = name_begin;
    std::size_t after = name_begin;
    if (name_begin < expanded.size() && expanded[name_begin] == '{') {
      const std::size_t close = expanded.find('}', name_begin + 1);
      // An unclosed "${" keeps the dollar sign as a literal character and scanning continues after
      // it.
      if (close == std::string::npos) {
        out += expanded[i++];
        continue;
      }
      name_begin += 1;
      name_end = close;
      after = close + 1;
    } else {
      while (name_end < expanded.size() && is_name_char(expanded[name_end])) ++name_end;
      after = name_end;
    }
    const std::string name = expanded.substr(name_begin, name_end - name_begin);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) {
      // Unset or empty names keep the original text, so "$NOPE/x" and a lone "$" stay as written.
      out += expanded.substr(i, after - i);
    } else {
      out += value;
    }
    i = after;
  }
  return out;
}

Json remap_save_path(const Json& save_path) {
  const Json fallback = path_text(downloads_path());
  if (!save_path.is_string()) return fallback;
  const std::string raw = trim(save_path.get<std::string>());
  const std::string normal = normal_form(raw);
  // A blank value, the relative "data/downloads" form, or a path ending in "/documents/fenwarde"
  // all give the default Downloads path.
  if (raw.empty() || normal == "data/downloads") return fallback;
  if (normal.ends_with("/documents/fenwarde")) return fallback;

  std::string expanded_normal;
  bool existing_folder = false;
  bool absolute = false;
  bool drive_missing = false;
  // Any exception during expansion or the filesystem probes leaves the expanded text empty and all
  // flags false, which keeps the value as stored.
  try {
    const std::string expanded = expand_user_and_variables(raw);
    expanded_normal = normal_form(expanded);
    std::error_code ec;
    existing_folder = std::filesystem::is_directory(path_from_text(expanded), ec) && !ec;
    absolute = is_absolute_text(expanded);
    drive_missing = drive_is_missing(expanded);
  } catch (...) {
    existing_folder = false;
    absolute = false;
    drive_missing = false;
  }

  const std::string root = normal_form(path_text(downloads_path().parent_path()));
  // Paths inside the parent of the Downloads folder are never treated as legacy.
  const bool inside_root = expanded_normal == root || expanded_normal.starts_with(root + "/");
  // A legacy portable path lies outside that root, contains "/downloads" or "/data", contains
  // "portable" or "quillmere", and is not an existing folder.
  const bool legacy_portable = !inside_root &&
                               (expanded_normal.find("/downloads") != std::string::npos ||
                                expanded_normal.find("/data") != std::string::npos) &&
                               (expanded_normal.find("portable") != std::string::npos ||
                                expanded_normal.find("quillmere") != std::string::npos) &&
                               !existing_folder;
  if (legacy_portable) return fallback;
  // An absolute path is dropped only when its folder is absent and its drive letter cannot be
  // found; a missing folder on a drive that exists is kept.
  if (absolute && !existing_folder && drive_missing) return fallback;
  // The original JSON value is returned, untrimmed, not the expanded text.
  return save_path;
}

}  // namespace qm
