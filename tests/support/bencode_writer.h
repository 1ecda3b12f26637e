#pragma once
// A bencode value tree and its writer, for hand-building .torrent files in
// tests (including malformed ones).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test {

struct BNode {
  enum class Kind { integer, bytes, list, dict };
  Kind kind = Kind::bytes;
  std::int64_t integer = 0;
  std::string bytes;
  std::vector<BNode> items;       // list items, or dictionary values
  std::vector<std::string> keys;  // dictionary keys, parallel to items

  [[nodiscard]] static BNode number(std::int64_t value);
  [[nodiscard]] static BNode text(std::string value);
  [[nodiscard]] static BNode list(std::vector<BNode> values = {});
  [[nodiscard]] static BNode dict();
  // Path elements as a list of byte strings.
  [[nodiscard]] static BNode path(const std::vector<std::string>& elements);

  // Sets or replaces a dictionary member; returns *this for chaining.
  BNode& set(const std::string& key, BNode value);
  BNode& push(BNode value);
  // The member under a key, or nullptr.
  [[nodiscard]] BNode* find(const std::string& key);
};

// Dictionary keys are written in sorted order, as bencode requires.
[[nodiscard]] std::string bencode(const BNode& node);

[[nodiscard]] std::string sha1_bytes(std::string_view data);
[[nodiscard]] std::string sha256_bytes(std::string_view data);
[[nodiscard]] std::string hex_of(std::string_view bytes);

}  // namespace qm::test
