/*
 * Turns one protocol request into a call on an EngineInterface and turns the engine's answer into
 * the response value. A static table maps each command name to a lambda. The lambda reads that
 * command's arguments from the request object through the typed readers here, calls the engine and
 * converts the answer with the record_json converters; commands without an answer return a null
 * Json. dispatch_command looks the name up in that table and also requires find_command from the
 * protocol table to know it. The readers throw std::invalid_argument naming the bad key, and
 * exceptions from the engine pass through unchanged.
 */
#include "core/engine_dispatch.h"

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/protocol_table.h"
#include "core/record_json.h"

namespace qm {

namespace {

// Every malformed-argument failure goes through here, so the message is always the prefix followed
// by the key, e.g. "Invalid argument: dl_kb".
[[noreturn]] void bad_argument(const char* key) {
  throw std::invalid_argument(std::string("Invalid argument: ") + key);
}

// Three cases count as absent: a request that is not an object, a key that is not there, and a key
// holding null. Each gives nullptr, so every reader below falls back to its default in those cases
// instead of failing.
const Json* argument(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  const auto it = request.find(key);
  if (it == request.end() || it->is_null()) return nullptr;
  return &*it;
}

// A missing value gives the fallback (an empty string unless one is passed); any non-string value,
// even a number, fails rather than being converted.
std::string text_arg(const Json& request, const char* key, const std::string& fallback = {}) {
  const Json* value = argument(request, key);
  if (value == nullptr) return fallback;
  if (!value->is_string()) bad_argument(key);
  return value->get<std::string>();
}

// Unlike text_arg, this keeps absence apart from an empty string, so an unset save path or hint
// reaches the engine as nullopt.
std::optional<std::string> optional_text_arg(const Json& request, const char* key) {
  const Json* value = argument(request, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) bad_argument(key);
  return value->get<std::string>();
}

// The value must be a JSON number for which json_optional_int also yields an integer; otherwise
// the request fails. Out-of-range values are clamped, not rejected: 5000000000 becomes 2147483647
// and -5000000000 becomes -2147483648.
int int_arg(const Json& request, const char* key, int fallback) {
  const Json* value = argument(request, key);
  if (value == nullptr) return fallback;
  if (!value->is_number()) bad_argument(key);
  const std::optional<std::int64_t> number = json_optional_int(request, key);
  if (!number) bad_argument(key);
  if (*number > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (*number < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(*number);
}

// Job numbers keep the full 64-bit range without clamping. A missing job gives 0, which the
// default create_torrent_progress never matches to a job.
std::int64_t int64_arg(const Json& request, const char* key) {
  const Json* value = argument(request, key);
  if (value == nullptr) return 0;
  const std::optional<std::int64_t> number = json_optional_int(request, key);
  if (!value->is_number() || !number) bad_argument(key);
  return *number;
}

// Only true JSON booleans are accepted; 0, 1 or "true" fail the request.
bool bool_arg(const Json& request, const char* key, bool fallback) {
  const Json* value = argument(request, key);
  if (value == nullptr) return fallback;
  if (!value->is_boolean()) bad_argument(key);
  return value->get<bool>();
}

std::optional<bool> optional_bool_arg(const Json& request, const char* key) {
  const Json* value = argument(request, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) bad_argument(key);
  return value->get<bool>();
}

// A missing list gives an empty vector. The request fails if the value is not an array or if any
// single element is not a string, so no partial list reaches the engine.
std::vector<std::string> text_list_arg(const Json& request, const char* key) {
  const Json* value = argument(request, key);
  if (value == nullptr) return {};
  if (!value->is_array()) bad_argument(key);
  std::vector<std::string> items;
  for (const Json& item : *value) {
    if (!item.is_string()) bad_argument(key);
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Each element must be an integer number; an element such as 1.5 or "3" fails the whole request.
std::vector<int> int_list_arg(const Json& request, const char* key) {
  const Json* value = argument(request, key);
  if (value == nullptr) return {};
  if (!value->is_array()) bad_argument(key);
  std::vector<int> items;
  for (const Json& item : *value) {
    if (!item.is_number_integer()) bad_argument(key);
    items.push_back(static_cast<int>(item.get<std::int64_t>()));
  }
  return items;
}

// A missing info hash yields an empty string, which is passed on to the engine as it is.
std::string hash_arg(const Json& request) { return text_arg(request, "info_hash"); }

// An absent value becomes a null response value rather than an empty string, so the receiver can
// tell "no value" from "".
Json optional_text_result(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json optional_inspection(const std::optional<TorrentInspection>& value) {
  return value ? to_json(*value) : Json();
}

using Dispatcher = std::function<Json(EngineInterface&, const Json&)>;

// Built once on first use as a function-local static and shared by has_dispatcher and
// dispatch_command. The keys are string_views into string literals, so they stay valid for the
// whole program.
const std::unordered_map<std::string_view, Dispatcher>& dispatchers() {
  static const std::unordered_map<std::string_view, Dispatcher> table = {
      {"set_global_limits",
       [](EngineInterface& e, const Json& r) {
         // Missing limits default to 0, which the interface treats as unlimited.
         e.set_global_limits(int_arg(r, "dl_kb", 0), int_arg(r, "ul_kb", 0));
         return Json();
       }},
      {"restore_global_limits",
       [](EngineInterface& e, const Json&) {
         e.restore_global_limits();
         return Json();
       }},
      {"update_config",
       [](EngineInterface& e, const Json& r) {
         // A missing document must not replace the engine's configuration
         // with an empty one; the engine ignores anything but an object.
         const Json* config = argument(r, "config");
         e.update_config(config != nullptr ? *config : Json());
         return Json();
       }},
      {"apply_updated_settings",
       [](EngineInterface& e, const Json&) {
         e.apply_updated_settings();
         return Json();
       }},
      {"add_torrent_file",
       [](EngineInterface& e, const Json& r) {
         // Each option is read independently. force_recheck defaults to true and seed_if_exists to
         // false, while a missing security_check_enabled stays unset.
         AddTorrentFileOptions options;
         options.save_path = optional_text_arg(r, "save_path");
         options.seed_if_exists = bool_arg(r, "seed_if_exists", false);
         options.force_recheck = bool_arg(r, "force_recheck", true);
         options.security_check_enabled = optional_bool_arg(r, "security_check_enabled");
         options.file_priorities = int_list_arg(r, "file_priorities");
         options.have_pieces = text_arg(r, "have_pieces");
         // The options are read before the path, so a malformed option fails the request even when
         // the path is fine; a missing path is passed as an empty string.
         return Json(e.add_torrent_file(text_arg(r, "path"), options));
       }},
      {"add_magnet",
       [](EngineInterface& e, const Json& r) {
         AddMagnetOptions options;
         options.save_path = optional_text_arg(r, "save_path");
         options.info_hash_hint = optional_text_arg(r, "info_hash_hint");
         return Json(e.add_magnet(text_arg(r, "magnet"), options));
       }},
      {"restore_torrents",
       [](EngineInterface& e, const Json& r) {
         // One answer per request: a request that is not a record fails
         // the whole command instead of shifting the answers.
         std::vector<RestoreRequest> list;
         // A missing requests list makes an empty restore call and gives an empty answer list.
         if (const Json* requests = argument(r, "requests")) {
           if (!requests->is_array()) bad_argument("requests");
           for (const Json& request : *requests) {
             if (!request.is_object()) bad_argument("requests");
             list.push_back(restore_request_from_json(request));
           }
         }
         return to_json_list(e.restore_torrents(list));
       }},
      {"inspect_torrent_file",
       [](EngineInterface& e, const Json& r) {
         // A file that cannot be read as a torrent gives a null result instead of an error.
         return optional_inspection(e.inspect_torrent_file(text_arg(r, "path")));
       }},
      {"inspect_torrent_runtime_security",
       [](EngineInterface& e, const Json& r) {
         return optional_inspection(e.inspect_torrent_runtime_security(hash_arg(r)));
       }},
      {"export_torrent_file",
       [](EngineInterface& e, const Json& r) {
         return Json(e.export_torrent_file(hash_arg(r), text_arg(r, "output_path")));
       }},
      {"create_torrent",
       [](EngineInterface& e, const Json& r) {
         // Validate the typed members before handing them over.
         (void)text_list_arg(r, "trackers");
         (void)text_list_arg(r, "web_seeds");
         // The discarded list reads above run only for their checks, so a non-string tracker or
         // web seed fails with the usual Invalid argument message before create_options_from_json
         // reads the request.
         return Json(e.create_torrent(create_options_from_json(r)));
       }},
      {"begin_create_torrent",
       [](EngineInterface& e, const Json& r) {
         (void)text_list_arg(r, "trackers");
         (void)text_list_arg(r, "web_seeds");
         // Uses the same checks as create_torrent and returns the job number that
         // create_torrent_progress and cancel_create_torrent take.
         return Json(e.begin_create_torrent(create_options_from_json(r)));
       }},
      {"create_torrent_progress",
       [](EngineInterface& e, const Json& r) { return to_json(e.create_torrent_progress(int64_arg(r, "job"))); }},
      {"cancel_create_torrent",
       [](EngineInterface& e, const Json& r) {
         e.cancel_create_torrent(int64_arg(r, "job"));
         return Json();
       }},
      {"remove_torrent",
       [](EngineInterface& e, const Json& r) {
         // Files are kept unless delete_files is explicitly true.
         e.remove_torrent(hash_arg(r), bool_arg(r, "delete_files", false));
         return Json();
       }},
      {"pause_torrent",
       [](EngineInterface& e, const Json& r) {
         e.pause_torrent(hash_arg(r));
         return Json();
       }},
      {"stop_torrent",
       [](EngineInterface& e, const Json& r) {
         e.stop_torrent(hash_arg(r));
         return Json();
       }},
      {"resume_torrent",
       [](EngineInterface& e, const Json& r) {
         e.resume_torrent(hash_arg(r));
         return Json();
       }},
      {"set_torrent_limits",
       [](EngineInterface& e, const Json& r) {
         e.set_torrent_limits(hash_arg(r), int_arg(r, "dl_kb", 0), int_arg(r, "ul_kb", 0));
         return Json();
       }},
      {"set_sequential",
       [](EngineInterface& e, const Json& r) {
         // enabled defaults to true, so a request without it switches sequential download on.
         e.set_sequential(hash_arg(r), bool_arg(r, "enabled", true));
         return Json();
       }},
      {"set_file_priorities",
       [](EngineInterface& e, const Json& r) {
         e.set_file_priorities(hash_arg(r), int_list_arg(r, "priorities"));
         return Json();
       }},
      {"rename_torrent_content",
       [](EngineInterface& e, const Json& r) {
         return Json(e.rename_torrent_content(hash_arg(r), text_arg(r, "new_name")));
       }},
      {"get_torrent_save_path",
       [](EngineInterface& e, const Json& r) {
         return optional_text_result(e.get_torrent_save_path(hash_arg(r)));
       }},
      {"set_torrent_save_path",
       [](EngineInterface& e, const Json& r) {
         return Json(e.set_torrent_save_path(hash_arg(r), text_arg(r, "save_path")));
       }},
      {"set_upload_mode",
       [](EngineInterface& e, const Json& r) {
         // As with set_sequential, a request without enabled turns upload mode on.
         return Json(e.set_upload_mode(hash_arg(r), bool_arg(r, "enabled", true)));
       }},
      {"get_files", [](EngineInterface& e, const Json& r) { return to_json_list(e.get_files(hash_arg(r))); }},
      {"get_status_snapshot",
       [](EngineInterface& e, const Json&) { return to_json_list(e.get_status_snapshot()); }},
      {"get_debug_snapshot",
       [](EngineInterface& e, const Json&) {
         // Debug records are already Json objects, so they are moved into the array as they are,
         // with no converter.
         Json list = Json::array();
         for (Json& record : e.get_debug_snapshot()) list.push_back(std::move(record));
         return list;
       }},
      {"get_session_debug", [](EngineInterface& e, const Json&) { return e.get_session_debug(); }},
      {"force_announce_all",
       [](EngineInterface& e, const Json&) {
         e.force_announce_all();
         return Json();
       }},
      {"force_announce_torrent",
       [](EngineInterface& e, const Json& r) {
         e.force_announce_torrent(hash_arg(r));
         return Json();
       }},
      {"force_recheck_torrent",
       [](EngineInterface& e, const Json& r) { return Json(e.force_recheck_torrent(hash_arg(r))); }},
      {"get_trackers",
       [](EngineInterface& e, const Json& r) { return to_json_list(e.get_trackers(hash_arg(r))); }},
      {"set_trackers",
       [](EngineInterface& e, const Json& r) {
         return to_json_list(e.set_trackers(hash_arg(r), text_list_arg(r, "trackers")));
       }},
      {"append_trackers",
       [](EngineInterface& e, const Json& r) {
         return to_json_list(e.append_trackers(hash_arg(r), text_list_arg(r, "trackers")));
       }},
      {"get_torrent_options",
       [](EngineInterface& e, const Json& r) { return to_json(e.get_torrent_options(hash_arg(r))); }},
      {"set_torrent_dht",
       [](EngineInterface& e, const Json& r) {
         // Returns the torrent's options after the change, converted like get_torrent_options.
         return to_json(e.set_torrent_dht(hash_arg(r), bool_arg(r, "enabled", true)));
       }},
      {"make_magnet",
       [](EngineInterface& e, const Json& r) { return optional_text_result(e.make_magnet(hash_arg(r))); }},
      {"save_resume_data_all",
       [](EngineInterface& e, const Json&) {
         e.save_resume_data_all();
         return Json();
       }},
      {"reset_disk_cache", [](EngineInterface& e, const Json&) { return Json(e.reset_disk_cache()); }},
      {"trim_memory", [](EngineInterface& e, const Json&) { return Json(e.trim_memory()); }},
      {"get_peers",
       [](EngineInterface& e, const Json& r) {
         // A missing limit uses 200, the same default the interface declares.
         return to_json_list(e.get_peers(hash_arg(r), int_arg(r, "limit", 200)));
       }},
      {"get_pieces",
       [](EngineInterface& e, const Json& r) {
         // Goes through dispatch_get_pieces so that this path and the engine process's
         // document-free answer read the hash and limit the same way.
         return to_json_list(dispatch_get_pieces(e, r));
       }},
      {"shutdown",
       [](EngineInterface& e, const Json&) {
         e.shutdown();
         return Json();
       }},
  };
  return table;
}

}  // namespace

// Uses the same hash_arg and int_arg as the table, so both paths apply identical defaults,
// clamping and checks.
std::vector<PieceRecord> dispatch_get_pieces(EngineInterface& engine, const Json& request) {
  return engine.get_pieces(hash_arg(request), int_arg(request, "limit", 200));
}

// Only the local table is consulted; dispatch_command also needs find_command to know the name.
bool has_dispatcher(std::string_view command) { return dispatchers().count(command) != 0; }

Json dispatch_command(EngineInterface& engine, std::string_view command, const Json& request) {
  const auto& table = dispatchers();
  const auto it = table.find(command);
  // Both lookups must succeed. A name in this table but unknown to the protocol table is rejected
  // as unknown too, and this check comes before any argument is read.
  if (it == table.end() || find_command(command) == nullptr) {
    throw std::invalid_argument("Unknown command: " + std::string(command));
  }
  return it->second(engine, request);
}

}  // namespace qm
