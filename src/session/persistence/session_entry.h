#pragma once
// The session entry of one torrent: a JSON object whose known fields are
// read through typed accessors that treat a value of the wrong type as 0,
// false or empty, so entries written by older or newer builds load without
// errors and their unknown fields survive every save.
#include "core/records.h"
#include "utils/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qm {

inline constexpr const char* ENTRY_TYPE_TORRENT = "torrent";
inline constexpr const char* ENTRY_TYPE_MAGNET = "magnet";
inline constexpr const char* QUEUE_KIND_DOWNLOAD = "download";
inline constexpr const char* QUEUE_KIND_SEED = "seed";
inline constexpr const char* VT_STATUS_WARNING = "warning";
inline constexpr const char* VT_STATUS_BLOCKED = "blocked";

// Typed reads of one field; a missing field or a value of another type gives
// the fallback. Integers accept whole JSON numbers (reals are truncated).
[[nodiscard]] std::string entry_text(const Json& entry, std::string_view key, std::string_view fallback = {});
[[nodiscard]] bool entry_flag(const Json& entry, std::string_view key, bool fallback = false);
[[nodiscard]] std::int64_t entry_integer(const Json& entry, std::string_view key, std::int64_t fallback = 0);
[[nodiscard]] bool entry_has(const Json& entry, std::string_view key);

// Sets a field and reports whether its stored value changed.
bool entry_set(Json& entry, std::string_view key, Json value);
// Removes a field and reports whether it was there.
bool entry_erase(Json& entry, std::string_view key);

// Whether the entry carries either missing mark (`missing_deleted`,
// `import_missing_source_deleted`, `import_missing_source`).
[[nodiscard]] bool entry_has_missing_flag(const Json& entry);

// Tracker list normalisation: items are texts or records (a record gives
// its `url`, else `name`, else `raw_url`); blank items and "[...]" pseudo
// entries are dropped, duplicates are dropped case-insensitively keeping the
// first spelling, order is kept. A value that is not an array gives nothing.
[[nodiscard]] std::vector<std::string> normalize_tracker_list(const Json& items);
[[nodiscard]] std::vector<std::string> normalize_tracker_list(const std::vector<std::string>& items);
[[nodiscard]] std::vector<std::string> normalize_tracker_list(const std::vector<TrackerRecord>& items);

// Queue places of one save pass, handed to every entry update.
struct SessionQueueSnapshot {
  std::unordered_map<std::string, int> download_pos;  // 1-based place in the user download queue
  std::unordered_map<std::string, int> seed_pos;      // 1-based place in the user seed queue
  std::unordered_set<std::string> paused;             // queue members the queue holds back
  std::unordered_map<std::string, std::int64_t> seed_targets;         // 0 when none
  std::unordered_map<std::string, std::int64_t> seed_uploaded_start;  // 0 when none
};

// The `dn` parameter of a magnet link, URL-decoded ("+" is a space); empty
// when there is none.
[[nodiscard]] std::string magnet_display_name(std::string_view magnet);

}  // namespace qm
