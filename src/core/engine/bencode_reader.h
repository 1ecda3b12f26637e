#pragma once
// A small strict bencode reader for metadata checks and tracker replies.
// Any malformed input, including nesting deeper than BENCODE_MAX_DEPTH,
// fails the whole decode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::engine {

inline constexpr int BENCODE_MAX_DEPTH = 100;

struct BencodeValue {
  enum class Kind { integer, bytes, list, dict };
  Kind kind = Kind::integer;
  std::int64_t integer = 0;
  std::string bytes;
  // List items; for a dictionary, keys and values alternate (key, value, key, value...).
  std::vector<BencodeValue> items;

  [[nodiscard]] bool is_integer() const { return kind == Kind::integer; }
  [[nodiscard]] bool is_bytes() const { return kind == Kind::bytes; }
  [[nodiscard]] bool is_list() const { return kind == Kind::list; }
  [[nodiscard]] bool is_dict() const { return kind == Kind::dict; }
  [[nodiscard]] std::size_t dict_size() const { return is_dict() ? items.size() / 2 : 0; }
  [[nodiscard]] const BencodeValue& dict_key(std::size_t i) const { return items[2 * i]; }
  [[nodiscard]] const BencodeValue& dict_value(std::size_t i) const { return items[2 * i + 1]; }
  // The value under a byte-string key equal to the text, or nullptr.
  [[nodiscard]] const BencodeValue* find(std::string_view key) const;
};

// The whole input must be exactly one value.
[[nodiscard]] std::optional<BencodeValue> decode_bencode(std::string_view data);

// UTF-8 text of a byte string; invalid bytes are dropped.
[[nodiscard]] std::string utf8_text(std::string_view bytes);
// Text of a decoded value: byte strings as UTF-8 text, integers written out, others empty.
[[nodiscard]] std::string value_text(const BencodeValue& value);

}  // namespace qm::engine
