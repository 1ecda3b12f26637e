#pragma once
// The status snapshot is the one large, frequent response: 2,000 torrents
// make a response of about a megabyte every refresh tick. It is written and
// read without building a JSON document in between, so the round trip stays
// a small part of its time-out. The text on the wire is the same as the
// general encoding: {"id":N,"ok":true,"result":[{members},...]}, one member
// per field of core/records.h in its order (a field that travels only when
// set is left out while empty).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "utils/json.h"

namespace qm {

// The whole response line (ending in "\n") for a successful snapshot.
[[nodiscard]] std::string encode_status_snapshot_response(const Json& id,
                                                          const std::vector<TorrentStatus>& statuses);

struct StatusSnapshotResponse {
  std::optional<std::int64_t> id;
  bool ok = false;
  bool result_is_list = false;
  std::string error;
  std::vector<TorrentStatus> statuses;  // list elements that are records
};

// Reads a response line of the snapshot command; nothing when the line is
// not JSON. Members are read as status_from_json() reads them.
[[nodiscard]] std::optional<StatusSnapshotResponse> decode_status_snapshot_response(std::string_view line);

// The id of a response line. The engine process writes "id" first, so the
// usual case is read from the line's start; anything else is parsed whole.
[[nodiscard]] std::optional<std::int64_t> response_id_of(std::string_view line);

// JSON text of a string as dump_compact() writes it (invalid UTF-8 replaced).
void append_json_string(std::string& out, std::string_view text);

}  // namespace qm
