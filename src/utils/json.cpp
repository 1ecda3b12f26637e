#include "utils/json.h"

namespace qm {

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_sorted(const Json& value) {
  // nlohmann::json (unordered) keeps objects in a std::map: converting sorts keys.
  const nlohmann::json sorted = nlohmann::json::parse(dump_compact(value), nullptr, false);
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Json parse_json(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace qm
