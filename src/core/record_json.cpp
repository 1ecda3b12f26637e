/*
 * Converts each engine record type to a JSON object and back. Every reader looks a key up through
 * member and takes the value only if its JSON type matches; otherwise it falls back, so a missing
 * or mistyped member gets the same result. Integers pass through json_optional_int, which
 * saturates out-of-range values, and int fields also pass through clamp_int. TorrentStatus is
 * handled generically by for_each_status_field, while the other records are listed key by key.
 * Enum fields travel as names looked up by position in fixed name tables.
 */
#include "core/record_json.h"

#include <iterator>
#include <limits>
#include <type_traits>

#include "core/status_fields.h"

namespace qm {

namespace {

// Returns null both when object is not an object and when the key is absent, so callers need one
// check. The pointer refers into object.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, and -3000000000 becomes
// -2147483648.
int clamp_int(std::int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// Always an array, even when empty, so the key is always present in the output.
Json text_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

// An absent value becomes JSON null, which json_optional_int reads back as nullopt.
Json optional_int(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(); }

}  // namespace

// A non-string value, such as the number 5, yields the fallback, not its text.
std::string json_text(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ref<const std::string&>() : fallback;
}

std::optional<std::string> json_optional_text(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<std::int64_t> json_optional_int(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // Unsigned is checked first because the JSON library's integer test also matches unsigned
  // values, and one above int64 max, such as 2^64-1, would not fit a signed get. Such values
  // saturate to int64 max.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // NaN is the only value that compares unequal to itself.
    if (!(number == number)) return std::nullopt;  // NaN
    // 9.2e18 lies just below int64 max (about 9.22e18), so out-of-range doubles saturate before
    // the cast: 1e19 gives int64 max.
    if (number >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

// A mistyped member yields the fallback, the same as a missing one.
std::int64_t json_int(const Json& object, const char* key, std::int64_t fallback) {
  return json_optional_int(object, key).value_or(fallback);
}

double json_real(const Json& object, const char* key, double fallback) {
  const Json* value = member(object, key);
  // Any JSON number is accepted, and integers are converted to double.
  return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

std::optional<bool> json_optional_bool(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Only a real JSON boolean counts, so 1 or "true" yield the fallback.
bool json_bool(const Json& object, const char* key, bool fallback) {
  return json_optional_bool(object, key).value_or(fallback);
}

std::vector<std::string> json_text_list(const Json& object, const char* key) {
  std::vector<std::string> items;
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_array()) return items;
  // Non-string elements are skipped, so ["a",3,"b"] gives two items.
  for (const Json& item : *value) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

Json to_json(const TorrentStatus& s) {
  Json j = Json::object();
  for_each_status_field(s, [&j](const StatusFieldInfo& field, const auto& value) {
    // Fields at their unset value are left out, and status_from_json leaves an omitted member at
    // the field's initial value.
    if (!field_is_unset(field, value)) j[field.name] = value;
  });
  return j;
}

// Each member read as its field's type; a missing member or one of another
// type leaves the field at its initial value.
TorrentStatus status_from_json(const Json& j) {
  TorrentStatus s;
  for_each_status_field(s, [&j](const StatusFieldInfo& field, auto& value) {
    using Value = std::decay_t<decltype(value)>;
    // Each branch is chosen at compile time from the field's declared type, so every field uses
    // the reader matching its type.
    if constexpr (std::is_same_v<Value, std::string>) {
      if (auto text = json_optional_text(j, field.name)) value = std::move(*text);
    } else if constexpr (std::is_same_v<Value, bool>) {
      if (auto flag = json_optional_bool(j, field.name)) value = *flag;
    } else if constexpr (std::is_same_v<Value, double>) {
      const Json* number = member(j, field.name);
      if (number != nullptr && number->is_number()) value = number->get<double>();
    } else if constexpr (std::is_same_v<Value, int>) {
      // int fields saturate: a member holding 5000000000 reads as 2147483647.
      if (auto number = json_optional_int(j, field.name)) value = clamp_int(*number);
    } else {
      // A status field of any other type stops compilation here until it gets its own branch.
      static_assert(std::is_same_v<Value, std::int64_t>, "a status field of an unknown type");
      if (auto number = json_optional_int(j, field.name)) value = *number;
    }
  });
  return s;
}

Json to_json(const TorrentFileEntry& e) {
  return Json{{"index", e.index}, {"path", e.path}, {"size", e.size}};
}

TorrentFileEntry file_entry_from_json(const Json& j) {
  return TorrentFileEntry{clamp_int(json_int(j, "index")), json_text(j, "path"), json_int(j, "size")};
}

Json to_json(const FileRecord& f) {
  return Json{{"index", f.index}, {"path", f.path}, {"size", f.size}, {"priority", f.priority}};
}

FileRecord file_record_from_json(const Json& j) {
  // Priority alone has an explicit fallback of 1 when missing or mistyped.
  return FileRecord{clamp_int(json_int(j, "index")), json_text(j, "path"), json_int(j, "size"),
                    clamp_int(json_int(j, "priority", 1))};
}

// Only the switches that are known travel: an empty record means "unknown".
Json to_json(const TorrentOptions& o) {
  Json j = Json::object();
  // An empty optional writes no key, so options_from_json reads it back as nullopt, not false.
  if (o.dht_enabled) j["dht_enabled"] = *o.dht_enabled;
  if (o.pex_enabled) j["pex_enabled"] = *o.pex_enabled;
  if (o.lsd_enabled) j["lsd_enabled"] = *o.lsd_enabled;
  return j;
}

TorrentOptions options_from_json(const Json& j) {
  // Arguments follow the aggregate's member order: dht, pex, then lsd.
  return TorrentOptions{json_optional_bool(j, "dht_enabled"), json_optional_bool(j, "pex_enabled"),
                        json_optional_bool(j, "lsd_enabled")};
}

Json to_json(const TorrentInspection& i) {
  Json j = Json::object();
  j["info_hash"] = i.info_hash;
  j["name"] = i.name;
  j["total_size"] = i.total_size;
  j["num_files"] = i.num_files;
  j["comment"] = i.comment;
  j["creator"] = i.creator;
  j["trackers"] = text_list(i.trackers);
  j["web_seeds"] = text_list(i.web_seeds);
  j["nodes"] = text_list(i.nodes);
  j["files"] = to_json_list(i.files);
  j["unsafe_paths"] = text_list(i.unsafe_paths);
  j["special_links"] = text_list(i.special_links);
  // Omitted when unknown, so the reader gets nullopt back instead of false.
  if (i.metadata_ready) j["metadata_ready"] = *i.metadata_ready;
  return j;
}

TorrentInspection inspection_from_json(const Json& j) {
  TorrentInspection i;
  i.info_hash = json_text(j, "info_hash");
  i.name = json_text(j, "name");
  i.total_size = json_int(j, "total_size");
  i.num_files = json_int(j, "num_files");
  i.comment = json_text(j, "comment");
  i.creator = json_text(j, "creator");
  i.trackers = json_text_list(j, "trackers");
  i.web_seeds = json_text_list(j, "web_seeds");
  i.nodes = json_text_list(j, "nodes");
  // files is replaced only when the member exists; otherwise it keeps its default.
  if (const Json* files = member(j, "files")) i.files = list_from_json(*files, &file_entry_from_json);
  i.unsafe_paths = json_text_list(j, "unsafe_paths");
  i.special_links = json_text_list(j, "special_links");
  i.metadata_ready = json_optional_bool(j, "metadata_ready");
  return i;
}

Json to_json(const TrackerRecord& t) {
  Json j = Json::object();
  j["name"] = t.name;
  j["url"] = t.url;
  j["raw_url"] = t.raw_url;
  j["status"] = t.status;
  j["updating"] = t.updating;
  j["message"] = t.message;
  j["last_error"] = t.last_error;
  j["error_text"] = t.error_text;
  j["updated"] = t.updated;
  // Unknown counts are written as null, keeping unknown apart from zero.
  j["seeds"] = optional_int(t.seeds);
  j["peers"] = optional_int(t.peers);
  j["downloaded"] = optional_int(t.downloaded);
  return j;
}

TrackerRecord tracker_from_json(const Json& j) {
  TrackerRecord t;
  t.name = json_text(j, "name");
  t.url = json_text(j, "url");
  t.raw_url = json_text(j, "raw_url");
  t.status = json_text(j, "status");
  t.updating = json_bool(j, "updating");
  t.message = json_text(j, "message");
  t.last_error = json_text(j, "last_error");
  t.error_text = json_text(j, "error_text");
  t.updated = json_text(j, "updated");
  t.seeds = json_optional_int(j, "seeds");
  t.peers = json_optional_int(j, "peers");
  t.downloaded = json_optional_int(j, "downloaded");
  return t;
}

Json to_json(const PeerRecord& p) {
  Json j = Json::object();
  j["ip"] = p.ip;
  j["client"] = p.client;
  j["down"] = p.down;
  j["up"] = p.up;
  j["flags"] = p.flags;
  j["source"] = p.source;
  j["seed"] = p.seed;
  j["progress"] = p.progress;
  j["req_out"] = p.req_out;
  j["req_in"] = p.req_in;
  return j;
}

PeerRecord peer_from_json(const Json& j) {
  PeerRecord p;
  p.ip = json_text(j, "ip");
  p.client = json_text(j, "client");
  p.down = json_int(j, "down");
  p.up = json_int(j, "up");
  p.flags = json_text(j, "flags");
  // source and the request counts are int in the record, so they are clamped, while down and up
  // keep 64 bits.
  p.source = clamp_int(json_int(j, "source"));
  p.seed = json_bool(j, "seed");
  p.progress = json_real(j, "progress");
  p.req_out = clamp_int(json_int(j, "req_out"));
  p.req_in = clamp_int(json_int(j, "req_in"));
  return p;
}

Json to_json(const PieceRecord& p) {
  return Json{{"index", p.index}, {"availability", p.availability}, {"have", p.have}};
}

PieceRecord piece_from_json(const Json& j) {
  return PieceRecord{clamp_int(json_int(j, "index")), clamp_int(json_int(j, "availability")), json_bool(j, "have")};
}

Json to_json(const CreateTorrentOptions& o) {
  Json j = Json::object();
  j["source_path"] = o.source_path;
  j["output_path"] = o.output_path;
  j["trackers"] = text_list(o.trackers);
  j["web_seeds"] = text_list(o.web_seeds);
  j["comment"] = o.comment;
  // The key is "private" while the member is private_torrent, and create_options_from_json reads
  // the same key.
  j["private"] = o.private_torrent;
  j["piece_size"] = o.piece_size;
  j["save_file_order"] = o.save_file_order;
  j["create_with_encryption"] = o.create_with_encryption;
  return j;
}

CreateTorrentOptions create_options_from_json(const Json& j) {
  CreateTorrentOptions o;
  o.source_path = json_text(j, "source_path");
  o.output_path = json_text(j, "output_path");
  o.trackers = json_text_list(j, "trackers");
  o.web_seeds = json_text_list(j, "web_seeds");
  o.comment = json_text(j, "comment");
  o.private_torrent = json_bool(j, "private");
  o.piece_size = json_int(j, "piece_size");
  o.save_file_order = json_bool(j, "save_file_order");
  o.create_with_encryption = json_bool(j, "create_with_encryption");
  return o;
}

namespace {

// The position is the CreationState value: index i names state i, so the order must match the
// enum.
constexpr const char* CREATION_STATE_NAMES[] = {"unknown", "running", "done", "failed", "cancelled"};

}  // namespace

Json to_json(const TorrentCreationProgress& p) {
  Json j = Json::object();
  j["job"] = p.job;
  // Indexes the table by the enum value, so the state must be one of the five listed values.
  j["state"] = CREATION_STATE_NAMES[static_cast<int>(p.state)];
  j["files_total"] = p.files_total;
  j["files_hashed"] = p.files_hashed;
  j["bytes_total"] = p.bytes_total;
  j["bytes_hashed"] = p.bytes_hashed;
  j["output_path"] = p.output_path;
  j["error"] = p.error;
  return j;
}

TorrentCreationProgress creation_progress_from_json(const Json& j) {
  TorrentCreationProgress p;
  p.job = json_int(j, "job");
  const std::string state = json_text(j, "state");
  // An unrecognised name leaves state at its default. The names are distinct, so at most one
  // matches.
  for (int i = 0; i < static_cast<int>(std::size(CREATION_STATE_NAMES)); ++i) {
    if (state == CREATION_STATE_NAMES[i]) p.state = static_cast<CreationState>(i);
  }
  p.files_total = clamp_int(json_int(j, "files_total"));
  p.files_hashed = clamp_int(json_int(j, "files_hashed"));
  p.bytes_total = json_int(j, "bytes_total");
  p.bytes_hashed = json_int(j, "bytes_hashed");
  p.output_path = json_text(j, "output_path");
  p.error = json_text(j, "error");
  return p;
}

namespace {

// As with the creation states, positions must match the RestoreHold and RestoreResult values.
constexpr const char* HOLD_NAMES[] = {"run", "pause", "stop"};
constexpr const char* RESULT_NAMES[] = {"added", "duplicate", "refused"};

template <typename Enum, std::size_t N>
Enum enum_from_name(const std::string& name, const char* const (&names)[N], Enum fallback) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<Enum>(i);
  }
  return fallback;
}

}  // namespace

Json to_json(const RestoreRequest& r) {
  Json j = Json::object();
  j["info_hash"] = r.info_hash;
  j["magnet"] = r.magnet;
  j["source"] = r.source;
  j["save_path"] = r.save_path;
  j["seed_if_exists"] = r.seed_if_exists;
  // Unset optionals are written as null, which json_optional_bool reads back as nullopt.
  j["security_check_enabled"] = r.security_check_enabled ? Json(*r.security_check_enabled) : Json();
  j["hold"] = HOLD_NAMES[static_cast<std::size_t>(r.hold)];
  j["dht_enabled"] = r.dht_enabled ? Json(*r.dht_enabled) : Json();
  // limits appears only when has_limits is set, and on reading its presence alone sets has_limits.
  if (r.has_limits) j["limits"] = Json{{"dl_kb", r.dl_kb}, {"ul_kb", r.ul_kb}};
  j["trackers"] = text_list(r.trackers);
  return j;
}

RestoreRequest restore_request_from_json(const Json& j) {
  RestoreRequest r;
  r.info_hash = json_text(j, "info_hash");
  r.magnet = json_bool(j, "magnet");
  r.source = json_text(j, "source");
  r.save_path = json_text(j, "save_path");
  r.seed_if_exists = json_bool(j, "seed_if_exists");
  r.security_check_enabled = json_optional_bool(j, "security_check_enabled");
  // An unknown hold keeps the torrent paused rather than starting it.
  r.hold = enum_from_name(json_text(j, "hold"), HOLD_NAMES, RestoreHold::pause);
  r.dht_enabled = json_optional_bool(j, "dht_enabled");
  // Uses find directly, so a limits member that is not an object counts as no limits.
  if (const auto limits = j.find("limits"); limits != j.end() && limits->is_object()) {
    r.has_limits = true;
    r.dl_kb = clamp_int(json_int(*limits, "dl_kb"));
    r.ul_kb = clamp_int(json_int(*limits, "ul_kb"));
  }
  r.trackers = json_text_list(j, "trackers");
  return r;
}

Json to_json(const RestoreAnswer& a) {
  return Json{{"result", RESULT_NAMES[static_cast<std::size_t>(a.result)]},
              {"info_hash", a.info_hash},
              {"reason", a.reason},
              {"total_size", a.total_size},
              {"trackers_applied", a.trackers_applied},
              {"data_missing", a.data_missing}};
}

RestoreAnswer restore_answer_from_json(const Json& j) {
  RestoreAnswer a;
  // An unknown result name is treated as refused, never as added.
  a.result = enum_from_name(json_text(j, "result"), RESULT_NAMES, RestoreResult::refused);
  a.info_hash = json_text(j, "info_hash");
  a.reason = json_text(j, "reason");
  a.total_size = json_int(j, "total_size");
  a.trackers_applied = json_bool(j, "trackers_applied");
  a.data_missing = json_bool(j, "data_missing");
  return a;
}

}  // namespace qm
