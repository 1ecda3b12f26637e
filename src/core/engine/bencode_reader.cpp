/*
 * Decodes bencode by recursive descent. A Reader walks one string_view with a single position;
 * read_value picks an integer, byte string, list or dictionary by the next byte and recurses for
 * container items. decode_bencode accepts the result only when the whole input was consumed.
 * Dictionaries keep keys and values alternating in one item list, which find searches in order.
 * utf8_text and value_text turn decoded byte strings into text holding only well-formed UTF-8.
 */
#include "core/engine/bencode_reader.h"

namespace qm::engine {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool read_value(BencodeValue& out, int depth) {
    // Depth counts container nesting from 0 at the top, so a value nested more than
    // BENCODE_MAX_DEPTH containers deep fails. Running out of input where a value should start
    // also fails.
    if (depth > BENCODE_MAX_DEPTH || pos_ >= data_.size()) return false;
    const char c = data_[pos_];
    if (c == 'i') return read_integer(out);
    if (c >= '0' && c <= '9') return read_bytes(out);
    if (c == 'l' || c == 'd') {
      out.kind = c == 'l' ? BencodeValue::Kind::list : BencodeValue::Kind::dict;
      ++pos_;
      std::size_t count = 0;
      while (true) {
        if (pos_ >= data_.size()) return false;
        if (data_[pos_] == 'e') break;
        BencodeValue item;
        if (!read_value(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
        ++count;
      }
      ++pos_;
      // A dictionary must hold whole key/value pairs, so "d3:keye" reads one item and fails; key
      // type, order and duplicates are not checked here.
      return out.kind == BencodeValue::Kind::list || count % 2 == 0;
    }
    return false;
  }

  [[nodiscard]] bool at_end() const { return pos_ == data_.size(); }

 private:
  // Up to 18 digits always fits a signed 64-bit value.
  bool read_digits(std::int64_t& value) {
    const std::size_t start = pos_;
    value = 0;
    while (pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '9') {
      // A 19th digit fails the whole read instead of being accumulated.
      if (pos_ - start >= 18) return false;
      value = value * 10 + (data_[pos_] - '0');
      ++pos_;
    }
    // No digits at all, as in "ie" or ":x", fails.
    return pos_ > start;
  }

  bool read_integer(BencodeValue& out) {
    ++pos_;  // 'i'
    bool negative = false;
    if (pos_ < data_.size() && data_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    std::int64_t value = 0;
    if (!read_digits(value)) return false;
    if (pos_ >= data_.size() || data_[pos_] != 'e') return false;
    ++pos_;
    out.kind = BencodeValue::Kind::integer;
    // "i-42e" gives -42; the magnitude stays below 10^18, so negating it cannot overflow.
    out.integer = negative ? -value : value;
    return true;
  }

  bool read_bytes(BencodeValue& out) {
    std::int64_t length = 0;
    if (!read_digits(length)) return false;
    if (pos_ >= data_.size() || data_[pos_] != ':') return false;
    ++pos_;
    // The length is checked against the bytes left after the colon, so "5:abc" fails instead of
    // reading past the end.
    if (static_cast<std::uint64_t>(length) > data_.size() - pos_) return false;
    out.kind = BencodeValue::Kind::bytes;
    out.bytes.assign(data_.substr(pos_, static_cast<std::size_t>(length)));
    pos_ += static_cast<std::size_t>(length);
    return true;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

const BencodeValue* BencodeValue::find(std::string_view key) const {
  if (!is_dict()) return nullptr;
  for (std::size_t i = 0; i < dict_size(); ++i) {
    const BencodeValue& k = dict_key(i);
    // Keys that are not byte strings are skipped, and with duplicate keys the first match wins.
    if (k.is_bytes() && k.bytes == key) return &dict_value(i);
  }
  return nullptr;
}

std::optional<BencodeValue> decode_bencode(std::string_view data) {
  Reader reader(data);
  BencodeValue value;
  // Bytes after the first value, as in "i1ei2e", make the whole decode fail.
  if (!reader.read_value(value, 0) || !reader.at_end()) return std::nullopt;
  return value;
}

std::string utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    } else {
      ++i;  // stray continuation or invalid lead byte
      continue;
    }
    // A sequence cut off by the end of input is invalid. As with every invalid sequence, only its
    // lead byte is dropped and the scan resumes at the next byte, whose continuation bytes are
    // then dropped as strays.
    bool valid = i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        code = (code << 6) | (next & 0x3Fu);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    if (valid) {
      // For "\xC3\xA9", code is (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so both bytes
      // are kept; the overlong "\xC0\x80" gives 0 and is dropped.
      const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      valid = code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }
    if (!valid) {
      ++i;
      continue;
    }
    // Valid sequences are copied as their original bytes, not re-encoded.
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::string value_text(const BencodeValue& value) {
  if (value.is_bytes()) return utf8_text(value.bytes);
  if (value.is_integer()) return std::to_string(value.integer);
  return {};
}

}  // namespace qm::engine
