/*
 * Builds bencode value trees with BNode's factory functions and mutators, then serializes them
 * recursively with bencode(). A dictionary keeps its keys and values in two parallel vectors in
 * insertion order, and only bencode() sorts them, so a tree can be built in any order and still
 * encode canonically. Nothing validates the tree: a node encodes by its kind alone, which lets
 * tests write malformed data. The hash helpers return raw digest bytes, and hex_of renders them as
 * lowercase hex.
 */
#include "support/bencode_writer.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <numeric>

namespace qm::test {

BNode BNode::number(std::int64_t value) {
  BNode node;
  node.kind = Kind::integer;
  node.integer = value;
  return node;
}

BNode BNode::text(std::string value) {
  BNode node;
  node.kind = Kind::bytes;
  node.bytes = std::move(value);
  return node;
}

BNode BNode::list(std::vector<BNode> values) {
  BNode node;
  node.kind = Kind::list;
  node.items = std::move(values);
  return node;
}

BNode BNode::dict() {
  BNode node;
  node.kind = Kind::dict;
  return node;
}

BNode BNode::path(const std::vector<std::string>& elements) {
  // Starts from an empty list and appends one byte string per element, so {"a", "b.txt"} encodes
  // as l1:a5:b.txte.
  BNode node = list();
  for (const std::string& element : elements) node.items.push_back(text(element));
  return node;
}

BNode& BNode::set(const std::string& key, BNode value) {
  // Forcing the kind lets set() turn a default node, which starts as bytes, into a dictionary; any
  // old bytes stay but are no longer encoded. A duplicate key replaces its value in place and
  // keeps its first position.
  kind = Kind::dict;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      items[i] = std::move(value);
      return *this;
    }
  }
  keys.push_back(key);
  items.push_back(std::move(value));
  return *this;
}

BNode& BNode::push(BNode value) {
  // The kind is left unchanged, so items pushed onto a node that is not a list are ignored by
  // bencode().
  items.push_back(std::move(value));
  return *this;
}

BNode* BNode::find(const std::string& key) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The pointer points into items, so a later set() or push() that grows the vector can
    // invalidate it.
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

std::string bencode(const BNode& node) {
  switch (node.kind) {
    case BNode::Kind::integer:
      // A number is written in decimal between i and e, so -3 becomes i-3e.
      return "i" + std::to_string(node.integer) + "e";
    case BNode::Kind::bytes:
      // The prefix is the byte count, so "spam" becomes 4:spam and embedded NUL bytes are counted.
      return std::to_string(node.bytes.size()) + ":" + node.bytes;
    case BNode::Kind::list: {
      std::string out = "l";
      for (const BNode& item : node.items) out += bencode(item);
      return out + "e";
    }
    case BNode::Kind::dict: {
      // An index permutation is sorted instead of the vectors themselves, which keeps the node
      // const and keys paired with their values. std::string's operator< compares chars as
      // unsigned char, which gives raw byte order.
      std::vector<std::size_t> order(node.keys.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::sort(order.begin(), order.end(), [&node](std::size_t a, std::size_t b) { return node.keys[a] < node.keys[b]; });
      std::string out = "d";
      for (std::size_t i : order) {
        out += std::to_string(node.keys[i].size()) + ":" + node.keys[i];
        out += bencode(node.items[i]);
      }
      return out + "e";
    }
  }
  // Reached only if kind holds a value outside the four enumerators.
  return {};
}

namespace {
// Copies the view into a QByteArray and returns the raw digest bytes: 20 for SHA-1 and 32 for
// SHA-256, not hex.
std::string digest(std::string_view data, QCryptographicHash::Algorithm algorithm) {
  const QByteArray result =
      QCryptographicHash::hash(QByteArray(data.data(), static_cast<qsizetype>(data.size())), algorithm);
  return std::string(result.constData(), static_cast<std::size_t>(result.size()));
}
}  // namespace

std::string sha1_bytes(std::string_view data) { return digest(data, QCryptographicHash::Sha1); }

std::string sha256_bytes(std::string_view data) { return digest(data, QCryptographicHash::Sha256); }

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast to unsigned char keeps bytes of 0x80 and above from indexing with a negative value.
    // The high nibble is written first, so byte 0xA5 becomes "a5".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

}  // namespace qm::test
