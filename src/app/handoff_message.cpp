#include "app/handoff_message.h"

#include "utils/json.h"
#include "utils/text.h"

namespace qm {

std::string build_handoff_message(const std::vector<std::string>& paths) {
  Json message = Json::object();
  message["cmd"] = "open";
  message["paths"] = Json::array();
  for (const std::string& path : paths) message["paths"].push_back(path);
  return dump_compact(message);
}

std::vector<std::string> parse_handoff_paths(std::string_view received) {
  const Json message = parse_json(drop_invalid_utf8(received));
  std::vector<std::string> paths;
  if (message.is_discarded() || !message.is_object()) return paths;
  const auto it = message.find("paths");
  if (it == message.end() || !it->is_array()) return paths;
  for (const Json& entry : *it) {
    // A blank entry names nothing to open.
    if (!entry.is_string()) continue;
    const std::string& path = entry.get_ref<const std::string&>();
    if (!trim(path).empty()) paths.push_back(path);
  }
  return paths;
}

std::string build_handoff_reply(bool accepted) {
  Json reply = Json::object();
  reply["accepted"] = accepted;
  return dump_compact(reply);
}

std::optional<bool> parse_handoff_reply(std::string_view received) {
  if (!is_complete_json_document(received)) return std::nullopt;
  const Json reply = parse_json(drop_invalid_utf8(received));
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("accepted");
  if (it == reply.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

bool is_complete_json_document(std::string_view received) {
  // A document the sender may still be extending (a number, a bare word)
  // is left for the disconnection; an object or list ends with its bracket.
  // Only JSON's own whitespace may follow it, and the whole text is parsed
  // as the readers parse it, so a complete message always reads.
  const std::size_t last = received.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos || (received[last] != '}' && received[last] != ']')) return false;
  return !parse_json(drop_invalid_utf8(received)).is_discarded();
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto is_continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    }
    bool valid = length > 0;
    for (std::size_t k = 1; valid && k < length; ++k) valid = is_continuation(i + k);
    if (valid && length >= 3) {
      // Reject overlong forms, surrogates and code points above U+10FFFF.
      const unsigned char second = byte(i + 1);
      if (lead == 0xE0 && second < 0xA0) valid = false;
      if (lead == 0xED && second > 0x9F) valid = false;
      if (lead == 0xF0 && second < 0x90) valid = false;
      if (lead == 0xF4 && second > 0x8F) valid = false;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace qm
