/*
 * Converts info-hash text between forms. normalize_info_hash accepts a 40-character hex hash or a
 * 32-character base32 hash and returns lower-case hex. extract_info_hash_from_magnet scans a
 * magnet link's query for an "xt" parameter and normalises its value. Both return an empty string
 * for anything they cannot read, and the private helpers decode hex digits, base32 and percent
 * escapes.
 */
#include "core/engine/info_hash.h"

#include "utils/text.h"

#include <cctype>
#include <cstdint>
#include <optional>

namespace qm::engine {

namespace {

// The cast to unsigned char matters because std::isxdigit is undefined for negative char values.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters of either case map to 0..25 and the digits 2..7 map to 26..31; anything else, including
// '=' padding, gives -1.
int base32_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

// Each character adds 5 bits to the buffer, and a byte is emitted whenever 8 or more are pending;
// the mask keeps only those 8 bits. 32 characters give 160 bits, which is exactly 20 bytes;
// leftover bits fewer than 8 are dropped.
std::optional<std::string> decode_base32(std::string_view text) {
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = base32_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFFu));
    }
  }
  return bytes;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it; otherwise it is copied as it stands. For example "%4"
    // at the end of the text stays "%4".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The high nibble comes first, so byte 171 gives "ab".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

std::string normalize_info_hash(std::string_view text) {
  const std::string trimmed = trim(text);
  // All 40 characters must be hex digits; the result is lower-cased.
  if (trimmed.size() == 40) {
    for (char c : trimmed) {
      if (!is_hex(c)) return {};
    }
    return to_lower_ascii(trimmed);
  }
  if (trimmed.size() == 32) {
    const auto bytes = decode_base32(trimmed);
    // The decoded base32 text must come to exactly 20 bytes, which are then written as 40 hex
    // characters.
    if (!bytes || bytes->size() != 20) return {};
    return to_hex(*bytes);
  }
  return {};
}

std::string extract_info_hash_from_magnet(std::string_view magnet) {
  const std::size_t question = magnet.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = magnet.substr(question + 1);
  // A '#' fragment ends the query.
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  std::size_t start = 0;
  // Walks the '&'-separated pairs. Each name is percent-decoded and compared to "xt" without
  // regard to case. A pair whose value does not normalise is passed over, so a later "xt" can
  // still supply the hash.
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string_view pair = query.substr(start, amp == std::string_view::npos ? query.size() - start : amp - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && equals_ci(percent_decode(pair.substr(0, eq)), "xt")) {
      std::string value = trim(percent_decode(pair.substr(eq + 1)));
      // The prefix is matched in any case. A value without it is normalised whole, so a bare hash
      // is accepted too.
      if (starts_with_ci(value, "urn:btih:")) value = value.substr(9);
      std::string normalized = normalize_info_hash(value);
      if (!normalized.empty()) return normalized;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return {};
}

}  // namespace qm::engine
