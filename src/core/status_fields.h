#pragma once
// The fields of TorrentStatus as data: names, wire keys and presence in the
// documented order, and a visit of every member. Generated from the one list
// in core/records.h; the record's JSON and the snapshot wire both use it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/records.h"

namespace qm {

struct StatusFieldInfo {
  const char* name;           // "info_hash"
  std::string_view wire_key;  // ,"info_hash":   (the first member of a record drops the comma)
  FieldPresence presence;
};

// One enumerator per field, in order; `count` is the number of fields.
enum class StatusField : std::uint8_t {
#define QM_STATUS_ENUMERATOR(type, name, initial, presence) name,
  QM_TORRENT_STATUS_FIELDS(QM_STATUS_ENUMERATOR)
#undef QM_STATUS_ENUMERATOR
      count,
};

inline constexpr std::size_t STATUS_FIELD_COUNT = static_cast<std::size_t>(StatusField::count);

inline constexpr std::array<StatusFieldInfo, STATUS_FIELD_COUNT> STATUS_FIELDS = {{
#define QM_STATUS_INFO(type, name, initial, presence) {#name, ",\"" #name "\":", FieldPresence::presence},
    QM_TORRENT_STATUS_FIELDS(QM_STATUS_INFO)
#undef QM_STATUS_INFO
}};

// A field that travels only when set and holds nothing stays off the wire.
// Only texts can be "when_set"; numbers and flags always hold a value.
template <typename Value>
[[nodiscard]] bool field_is_unset(const StatusFieldInfo& field, const Value& value) {
  if (field.presence == FieldPresence::always) return false;
  if constexpr (std::is_same_v<Value, std::string>) {
    return value.empty();
  } else {
    return false;
  }
}

// Calls visit(info, member) for every field in order; Status is TorrentStatus
// or const TorrentStatus.
template <typename Status, typename Visit>
void for_each_status_field(Status& status, Visit&& visit) {
#define QM_STATUS_VISIT(type, name, initial, presence) \
  visit(STATUS_FIELDS[static_cast<std::size_t>(StatusField::name)], status.name);
  QM_TORRENT_STATUS_FIELDS(QM_STATUS_VISIT)
#undef QM_STATUS_VISIT
}

// Calls visit(member) for one field.
template <typename Visit>
void visit_status_field(TorrentStatus& status, StatusField field, Visit&& visit) {
  switch (field) {
#define QM_STATUS_CASE(type, name, initial, presence) \
  case StatusField::name:                             \
    visit(status.name);                               \
    break;
    QM_TORRENT_STATUS_FIELDS(QM_STATUS_CASE)
#undef QM_STATUS_CASE
    case StatusField::count:
      break;
  }
}

// The field of a member name; `count` for names that are not fields.
[[nodiscard]] inline StatusField status_field_named(std::string_view key) {
  for (std::size_t i = 0; i < STATUS_FIELD_COUNT; ++i) {
    if (key == STATUS_FIELDS[i].name) return static_cast<StatusField>(i);
  }
  return StatusField::count;
}

}  // namespace qm
