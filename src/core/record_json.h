#pragma once
// The engine records as JSON records, as they travel between the window and
// the engine process: one member per field, named like the field. Readers
// take whatever arrives defensively: a missing member or one of the wrong
// type leaves the field at its default.
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "utils/json.h"

namespace qm {

[[nodiscard]] Json to_json(const TorrentStatus& status);
[[nodiscard]] Json to_json(const TorrentFileEntry& entry);
[[nodiscard]] Json to_json(const FileRecord& file);
[[nodiscard]] Json to_json(const TorrentOptions& options);
[[nodiscard]] Json to_json(const TorrentInspection& inspection);
[[nodiscard]] Json to_json(const TrackerRecord& tracker);
[[nodiscard]] Json to_json(const PeerRecord& peer);
[[nodiscard]] Json to_json(const PieceRecord& piece);
[[nodiscard]] Json to_json(const CreateTorrentOptions& options);
[[nodiscard]] Json to_json(const TorrentCreationProgress& progress);
[[nodiscard]] Json to_json(const RestoreRequest& request);
[[nodiscard]] Json to_json(const RestoreAnswer& answer);

template <typename Record>
[[nodiscard]] Json to_json_list(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const Record& record : records) list.push_back(to_json(record));
  return list;
}

[[nodiscard]] TorrentStatus status_from_json(const Json& value);
[[nodiscard]] TorrentFileEntry file_entry_from_json(const Json& value);
[[nodiscard]] FileRecord file_record_from_json(const Json& value);
[[nodiscard]] TorrentOptions options_from_json(const Json& value);
[[nodiscard]] TorrentInspection inspection_from_json(const Json& value);
[[nodiscard]] TrackerRecord tracker_from_json(const Json& value);
[[nodiscard]] PeerRecord peer_from_json(const Json& value);
[[nodiscard]] PieceRecord piece_from_json(const Json& value);
[[nodiscard]] CreateTorrentOptions create_options_from_json(const Json& value);
[[nodiscard]] TorrentCreationProgress creation_progress_from_json(const Json& value);
[[nodiscard]] RestoreRequest restore_request_from_json(const Json& value);
[[nodiscard]] RestoreAnswer restore_answer_from_json(const Json& value);

// Elements that are not objects are skipped; a non-list gives an empty list.
template <typename Record>
[[nodiscard]] std::vector<Record> list_from_json(const Json& value, Record (*read)(const Json&)) {
  std::vector<Record> records;
  if (!value.is_array()) return records;
  records.reserve(value.size());
  for (const Json& item : value) {
    if (item.is_object()) records.push_back(read(item));
  }
  return records;
}

// Typed reads of one member of an object.
[[nodiscard]] std::string json_text(const Json& object, const char* key, const std::string& fallback = {});
[[nodiscard]] std::optional<std::string> json_optional_text(const Json& object, const char* key);
[[nodiscard]] std::int64_t json_int(const Json& object, const char* key, std::int64_t fallback = 0);
[[nodiscard]] std::optional<std::int64_t> json_optional_int(const Json& object, const char* key);
[[nodiscard]] double json_real(const Json& object, const char* key, double fallback = 0.0);
[[nodiscard]] bool json_bool(const Json& object, const char* key, bool fallback = false);
[[nodiscard]] std::optional<bool> json_optional_bool(const Json& object, const char* key);
// Text elements of a list member; other elements are skipped.
[[nodiscard]] std::vector<std::string> json_text_list(const Json& object, const char* key);

}  // namespace qm
