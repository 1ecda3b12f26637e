#pragma once
// The fast reader of the engine's status lines against the general JSON
// parser: for any line both must refuse, or both must read the same id,
// outcome, error text and records (each record compared through its JSON).
// Shared by the fuzz target and the unit test that replays its corpus.
#include <optional>
#include <string>
#include <string_view>

#include "core/record_json.h"
#include "core/status_wire.h"
#include "utils/json.h"

namespace qm::fuzz {

// "" when the two agree; otherwise what differs.
inline std::string status_wire_disagreement(std::string_view line) {
  const Json document = parse_json(line);
  const std::optional<StatusSnapshotResponse> fast = decode_status_snapshot_response(line);
  if (document.is_discarded()) return fast ? "the fast reader accepts a line the parser refuses" : "";
  if (!fast) return "the fast reader refuses a line the parser accepts";

  const Json empty = Json::object();
  const Json& top = document.is_object() ? document : empty;
  const std::optional<std::int64_t> id = json_optional_int(top, "id");
  if (fast->id != id) return "id differs";
  if (fast->ok != json_bool(top, "ok")) return "ok differs";
  if (fast->error != json_text(top, "error")) return "error differs";
  const auto result = top.find("result");
  const bool is_list = result != top.end() && result->is_array();
  if (fast->result_is_list != is_list) return "result_is_list differs";
  const std::vector<TorrentStatus> statuses =
      is_list ? list_from_json<TorrentStatus>(*result, status_from_json) : std::vector<TorrentStatus>{};
  if (fast->statuses.size() != statuses.size()) {
    return "record count differs: " + std::to_string(fast->statuses.size()) + " against " +
           std::to_string(statuses.size());
  }
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    const std::string mine = dump_compact(to_json(fast->statuses[i]));
    const std::string theirs = dump_compact(to_json(statuses[i]));
    if (mine != theirs) return "record " + std::to_string(i) + " differs: " + mine + " against " + theirs;
  }
  return "";
}

}  // namespace qm::fuzz
