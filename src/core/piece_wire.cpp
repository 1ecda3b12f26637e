/*
 * Writes and reads the piece-list response line by hand. The encoder appends fixed key fragments
 * and integers formatted with std::to_chars. The decoder walks the same fragments with a
 * cursor-based Reader and accepts only the exact byte sequence the encoder produces. The key
 * fragments are shared by both sides, so editing one changes the written and the accepted text
 * together.
 */
#include "core/piece_wire.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace qm {

namespace {

// Each fragment includes the punctuation before its key, so the writer needs no separate commas or
// braces inside a record.
constexpr std::string_view kIndex = "{\"index\":";
constexpr std::string_view kAvailability = ",\"availability\":";
constexpr std::string_view kHave = ",\"have\":";

// Sixteen bytes fit any 32-bit int, whose longest form is -2147483648 at eleven characters, so
// to_chars succeeds and result.ptr marks the end.
void append_int(std::string& out, int value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Reads the expected text and the values after it; any surprise stops the
// whole read.
class Reader {
 public:
  // Holds raw pointers into line, so the viewed text must outlive the Reader.
  explicit Reader(std::string_view line) : at_(line.data()), end_(line.data() + line.size()) {}

  bool literal(std::string_view text) {
    // Checks the length first so the comparison never reads past the end. On a mismatch the cursor
    // stays where it was.
    if (static_cast<std::size_t>(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }

  // Integers as the general reader takes them: clamped to the int range.
  bool integer(int& value) {
    std::int64_t wide = 0;
    // Reads 64 bits so values just past the int range still parse and then clamp: "5000000000"
    // becomes 2147483647. from_chars takes no leading '+' or whitespace, and a number beyond int64
    // fails the read.
    const auto result = std::from_chars(at_, end_, wide);
    if (result.ec != std::errc()) return false;
    at_ = result.ptr;
    if (wide > std::numeric_limits<int>::max()) wide = std::numeric_limits<int>::max();
    if (wide < std::numeric_limits<int>::min()) wide = std::numeric_limits<int>::min();
    value = static_cast<int>(wide);
    return true;
  }

  bool boolean(bool& value) {
    // Only the lowercase words are taken; any other spelling fails.
    if (literal("true")) {
      value = true;
      return true;
    }
    if (literal("false")) {
      value = false;
      return true;
    }
    return false;
  }

  [[nodiscard]] bool at_end() const { return at_ == end_; }

 private:
  const char* at_;
  const char* end_;
};

}  // namespace

// The reservation estimates 48 bytes per record. It only avoids regrowth and does not affect the
// output.
std::string encode_piece_list_response(const Json& id, const std::vector<PieceRecord>& pieces) {
  std::string out;
  out.reserve(64 + pieces.size() * 48);
  out += "{\"id\":";
  // The id goes through the general compact dump, so any JSON id is written. The decoder below,
  // however, accepts only integer ids.
  out += dump_compact(id);
  out += ",\"ok\":true,\"result\":[";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ',';
    out += kIndex;
    append_int(out, pieces[i].index);
    out += kAvailability;
    append_int(out, pieces[i].availability);
    out += kHave;
    out += pieces[i].have ? "true" : "false";
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::optional<std::vector<PieceRecord>> decode_piece_list_response(std::string_view line) {
  Reader reader(line);
  // The id is parsed only to check the prefix, and its value is dropped.
  int id = 0;
  if (!reader.literal("{\"id\":") || !reader.integer(id) || !reader.literal(",\"ok\":true,\"result\":["))
    return std::nullopt;
  std::vector<PieceRecord> pieces;
  // Reserves one record per 44 bytes of input: a 4400-byte line reserves 101.
  pieces.reserve(line.size() / 44 + 1);
  // An empty list has ']' right away, and the loop is skipped.
  if (!reader.literal("]")) {
    do {
      PieceRecord piece;
      if (!reader.literal(kIndex) || !reader.integer(piece.index) || !reader.literal(kAvailability) ||
          !reader.integer(piece.availability) || !reader.literal(kHave) || !reader.boolean(piece.have) ||
          !reader.literal("}"))
        return std::nullopt;
      pieces.push_back(piece);
    } while (reader.literal(","));
    if (!reader.literal("]")) return std::nullopt;
  }
  // Anything after the closing brace, including the encoder's '\n', rejects the line, so the
  // caller must pass the line without its newline.
  if (!reader.literal("}") || !reader.at_end()) return std::nullopt;
  return pieces;
}

}  // namespace qm
