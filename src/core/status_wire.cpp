/*
 * Writes the status snapshot response as one JSON line and reads such lines back into a
 * StatusSnapshotResponse. The writer walks the TorrentStatus fields in their listed order, leaving
 * out empty "when_set" texts. The reader is SnapshotReader, a handler of parser events that tracks
 * nesting: depth 1 is the top object (id, ok, error, result), depth 2 the result list, and depth 3
 * each status record. Decoding first lets FastScanner drive those events straight from the text;
 * when it gives up, a fresh reader is fed by the library's SAX parser. response_id_of reads only
 * the id, with a shortcut for the usual line shape.
 */
#include "core/status_wire.h"

#include <bitset>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "core/record_json.h"
#include "core/status_fields.h"

namespace qm {

namespace {

// Refuses overlong forms (leads C0 and C1, three- and four-byte forms below their ranges), leads
// above F4, surrogates and code points above 10FFFF; e.g. ED A0 80 decodes to D800 and is refused.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07u;
    } else {
      return false;
    }
    // end - p counts the lead byte too, so a sequence needs extra + 1 bytes left; a lone E2 at the
    // end gives 1 <= 2 and fails.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (p[i] & 0x3Fu);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    p += extra + 1;
  }
  return true;
}

// 24 characters hold any int64 in decimal, sign included, so to_chars always fits.
void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// JSON has no NaN or infinity, so such values go out as null, which the reader ignores, leaving
// the field at its default.
void append_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The writer is picked by member type at compile time; int and int64 members both take the integer
// branch.
template <typename Value>
void append_value(std::string& out, const Value& value) {
  if constexpr (std::is_same_v<Value, std::string>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<Value, bool>) {
    append_bool(out, value);
  } else if constexpr (std::is_same_v<Value, double>) {
    append_real(out, value);
  } else {
    append_int(out, value);
  }
}

// E.g. 3000000000 becomes 2147483647.
int clamp_int(std::int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// 9.2e18 sits just under the int64 maximum, so larger reals saturate instead of overflowing the
// cast; e.g. 1e19 gives the maximum, and 12.9 truncates to 12.
std::int64_t int_of_real(double value) {
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// A number or text read for one member, stored as the member's type reads it
// in status_from_json(): whole numbers clamp into an int, reals truncate into
// whole-number members, values of another kind are ignored.
template <typename Value>
void assign_integer(Value& member, std::int64_t v) {
  if constexpr (std::is_same_v<Value, std::int64_t>) {
    member = v;
  } else if constexpr (std::is_same_v<Value, int>) {
    member = clamp_int(v);
  } else if constexpr (std::is_same_v<Value, double>) {
    member = static_cast<double>(v);
  }
}

template <typename Value>
void assign_real(Value& member, double v) {
  if constexpr (std::is_same_v<Value, double>) {
    member = v;
  } else if constexpr (std::is_same_v<Value, std::int64_t> || std::is_same_v<Value, int>) {
    // v == v is false only for NaN, which leaves the member unchanged.
    if (v == v) assign_integer(member, int_of_real(v));
  }
}

template <typename Value>
void assign_bool(Value& member, bool v) {
  if constexpr (std::is_same_v<Value, bool>) member = v;
}

template <typename Value>
void assign_text(Value& member, std::string& v) {
  // Moves out of the event's buffer, which the scanner clears before its next string.
  if constexpr (std::is_same_v<Value, std::string>) member = std::move(v);
}

// Fills the records straight from the parser's events.
class SnapshotReader final {
 public:
  // The reader fills out in place, so out must outlive it; every handler returns true to keep
  // parsing.
  explicit SnapshotReader(StatusSnapshotResponse& out) : out_(out) {}

  // A null changes nothing, so a null member keeps its earlier value or default.
  bool null() { return true; }
  bool boolean(bool value) {
    if (depth_ == 1 && top_key_ == "ok") out_.ok = value;
    if (in_record()) set_bool(value);
    return true;
  }
  bool number_integer(std::int64_t value) {
    if (depth_ == 1 && top_key_ == "id") out_.id = value;
    if (in_record()) set_integer(value);
    return true;
  }
  // Above the 64-bit signed range a whole-number member clamps, while a real
  // member keeps the value, as the general reading does.
  bool number_unsigned(std::uint64_t value) {
    // E.g. 18446744073709551615 becomes the int64 maximum for id and whole-number members.
    // FastScanner gives up on integers outside int64, so only the library's parser reaches this.
    const std::int64_t clamped = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(value);
    if (depth_ == 1 && top_key_ == "id") out_.id = clamped;
    if (in_record()) set_unsigned(value, clamped);
    return true;
  }
  bool number_float(double value, const std::string&) {
    if (depth_ == 1 && top_key_ == "id") out_.id = int_of_real(value);
    if (in_record()) set_real(value);
    return true;
  }
  bool string(std::string& value) {
    if (depth_ == 1 && top_key_ == "error") out_.error = value;
    if (in_record()) set_text(value);
    return true;
  }
  bool binary(std::vector<std::uint8_t>&) { return true; }
  // Arrays and objects share one depth count. A record opens only for an object directly in the
  // result list; its field search restarts at the first field, with no field seen yet.
  bool start_object(std::size_t) {
    ++depth_;
    if (depth_ == 3 && result_list_) {
      out_.statuses.emplace_back();
      record_open_ = true;
      next_field_ = 0;
      seen_.reset();
    }
    return true;
  }
  // A member named twice counts with its last value, as in the parsed
  // document: a repeated name first forgets what the earlier one set.
  bool key(std::string& key) {
    // A repeated top-level key drops what the earlier one set; e.g. a second "result" clears the
    // records already read.
    if (depth_ == 1) {
      top_key_ = key;
      forget_top_member();
    }
    if (depth_ == 3 && record_open_) {
      // An unknown key gives count, for which visit_status_field does nothing, so its value is
      // dropped. Values nested deeper than depth 3 fail in_record and are ignored too.
      field_ = field_of(key);
      if (field_ != StatusField::count) {
        const auto index = static_cast<std::size_t>(field_);
        // E.g. "name":"a" then "name":5: the reset puts name back to its default, since 5 is
        // ignored for a text and "a" must not survive.
        if (seen_.test(index)) reset_field(field_);
        seen_.set(index);
      }
    }
    return true;
  }
  bool end_object() {
    // Closing the record stops member assignment before the depth drops.
    if (depth_ == 3) record_open_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
    // Only an array under the top "result" key collects records; result_is_list tells an empty
    // list apart from a missing or non-list result.
    if (depth_ == 2 && top_key_ == "result") {
      result_list_ = true;
      out_.result_is_list = true;
    }
    return true;
  }
  bool end_array() {
    if (depth_ == 2) result_list_ = false;
    --depth_;
    return true;
  }
  // Returning false stops the SAX parser, which then reports failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // A value directly inside a status record (not nested deeper).
  [[nodiscard]] bool in_record() const { return record_open_ && depth_ == 3; }
  // Valid only while a record is open; start_object has then emplaced it.
  TorrentStatus& current() { return out_.statuses.back(); }

  // The engine writes the members in field order, so the next field is
  // tried first; any other order still finds its field. This runs for every
  // member of every torrent on every tick.
  StatusField field_of(std::string_view key) {
    // E.g. after info_hash matches, next_field_ is 1, so "name" costs one comparison; an
    // out-of-order key takes the linear scan and moves next_field_ just past its field.
    if (next_field_ < STATUS_FIELD_COUNT && key == STATUS_FIELDS[next_field_].name) {
      return static_cast<StatusField>(next_field_++);
    }
    const StatusField field = status_field_named(key);
    if (field != StatusField::count) next_field_ = static_cast<std::size_t>(field) + 1;
    return field;
  }

  void set_integer(std::int64_t v) {
    visit_status_field(current(), field_, [v](auto& member) { assign_integer(member, v); });
  }
  // Double members take the exact unsigned value; whole-number ones take the clamped one.
  void set_unsigned(std::uint64_t exact, std::int64_t clamped) {
    visit_status_field(current(), field_, [exact, clamped](auto& member) {
      if constexpr (std::is_same_v<std::decay_t<decltype(member)>, double>) {
        member = static_cast<double>(exact);
      } else {
        assign_integer(member, clamped);
      }
    });
  }
  void forget_top_member() {
    if (top_key_ == "id") {
      out_.id.reset();
    } else if (top_key_ == "ok") {
      out_.ok = false;
    } else if (top_key_ == "error") {
      out_.error.clear();
    } else if (top_key_ == "result") {
      out_.result_is_list = false;
      out_.statuses.clear();
    }
  }
  // The field's default comes from a freshly built TorrentStatus. The type test is needed because
  // the generic lambdas are compiled for every member type, although a field always pairs with its
  // own type.
  void reset_field(StatusField field) {
    TorrentStatus initial;
    visit_status_field(current(), field, [&initial, field](auto& member) {
      visit_status_field(initial, field, [&member](auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::decay_t<decltype(value)>>) member = value;
      });
    });
  }
  void set_real(double v) {
    visit_status_field(current(), field_, [v](auto& member) { assign_real(member, v); });
  }
  void set_bool(bool v) {
    visit_status_field(current(), field_, [v](auto& member) { assign_bool(member, v); });
  }
  void set_text(std::string& v) {
    visit_status_field(current(), field_, [&v](auto& member) { assign_text(member, v); });
  }

  StatusSnapshotResponse& out_;
  int depth_ = 0;
  std::string top_key_;
  bool result_list_ = false;
  bool record_open_ = false;
  // The field named by the latest key of the open record; count drops the value.
  StatusField field_ = StatusField::count;
  std::size_t next_field_ = 0;
  // Indexed by field position, for finding repeats within one record.
  std::bitset<STATUS_FIELD_COUNT> seen_;  // fields of the open record named so far
};

// A JSON reader for the lines the engine process writes: it drives the same
// events as the library's parser, so the records come out the same, but
// reads each string and number in one step. Anything it does not take on
// (escaped code points, numbers outside 64 bits, deep nesting) or any doubt about
// the text makes it give up, and the library's parser reads the line.
class FastScanner final {
 public:
  // The scanner reads through pointers into text, which must outlive it.
  FastScanner(std::string_view text, SnapshotReader& reader)
      : p_(text.data()), end_(text.data() + text.size()), reader_(reader) {}

  // True when the whole line was read; false: give it to the library's parser.
  bool run() {
    skip_space();
    // Exactly one top-level value is read; any non-space text after it fails the check below.
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  // Deeper nesting gives up, which bounds the recursion of value().
  static constexpr int kMaxDepth = 32;

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (p_ >= end_ || depth > kMaxDepth) return false;
    switch (*p_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string() && reader_.string(text_);
      case 't':
        return literal("true") && reader_.boolean(true);
      case 'f':
        return literal("false") && reader_.boolean(false);
      case 'n':
        return literal("null") && reader_.null();
      default:
        // Anything not starting a known value goes to number(), which fails on a character other
        // than a minus or a digit.
        return number();
    }
  }

  bool object(int depth) {
    ++p_;
    // static_cast<std::size_t>(-1) is the parser's value for an unknown element count.
    reader_.start_object(static_cast<std::size_t>(-1));
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return reader_.end_object();
    }
    while (true) {
      skip_space();
      if (p_ >= end_ || *p_ != '"' || !string() || !reader_.key(text_)) return false;
      skip_space();
      if (p_ >= end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      // Members keep this depth; only a nested object or array adds one.
      if (!value(depth)) return false;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return reader_.end_object();
    }
  }

  bool array(int depth) {
    ++p_;
    reader_.start_array(static_cast<std::size_t>(-1));
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return reader_.end_array();
    }
    while (true) {
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (p_ >= end_) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return reader_.end_array();
    }
  }

  // Reads a string into text_; the usual string has no escapes and is copied in one piece.
  bool string() {
    ++p_;
    // text_ is shared by every key and string, and the reader may move from it, so it is cleared
    // each time.
    text_.clear();
    const char* run = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        text_.append(run, p_);
        ++p_;
        // Text that is not valid UTF-8 makes the scanner give up, and the library's parser decides
        // what the line means.
        return valid_utf8(text_);
      }
      // Raw control characters are not allowed inside a JSON string.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      text_.append(run, p_);
      // An escape needs the backslash and one more character.
      if (end_ - p_ < 2) return false;
      switch (p_[1]) {
        case '"': text_ += '"'; break;
        case '\\': text_ += '\\'; break;
        case '/': text_ += '/'; break;
        case 'b': text_ += '\b'; break;
        case 'f': text_ += '\f'; break;
        case 'n': text_ += '\n'; break;
        case 'r': text_ += '\r'; break;
        case 't': text_ += '\t'; break;
        default: return false;  // escaped code points and anything else: the library's parser
      }
      p_ += 2;
      run = p_;
    }
    return false;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    const char* start = p_;
    const char* q = p_;
    if (q < end_ && *q == '-') ++q;
    if (q >= end_ || *q < '0' || *q > '9') return false;
    // A leading zero ends the integer part, so "012" reads as 0 and the following '1' fails the
    // enclosing container or the end check.
    if (*q == '0') {
      ++q;
    } else {
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    bool real = false;
    if (q < end_ && *q == '.') {
      real = true;
      ++q;
      if (q >= end_ || *q < '0' || *q > '9') return false;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      real = true;
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q >= end_ || *q < '0' || *q > '9') return false;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    p_ = q;
    if (real) {
      double value = 0.0;
      const auto result = std::from_chars(start, q, value);
      // A real outside the double range, such as 1e400, fails here and goes to the library's
      // parser.
      if (result.ec != std::errc() || result.ptr != q) return false;
      return reader_.number_float(value, empty_);
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(start, q, value);
    if (result.ec != std::errc() || result.ptr != q) return false;  // outside 64 bits
    return reader_.number_integer(value);
  }

  const char* p_;
  const char* end_;
  SnapshotReader& reader_;
  std::string text_;
  const std::string empty_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!valid_utf8(text)) {
    out += dump_compact(Json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of characters that need no escape are appended in one piece.
  std::size_t run = 0;
  // run marks the first byte not yet copied; bytes of 80 and above pass unescaped because the text
  // is valid UTF-8.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string encode_status_snapshot_response(const Json& id, const std::vector<TorrentStatus>& statuses) {
  std::string out;
  out.reserve(64 + statuses.size() * 480);
  out += "{\"id\":";
  out += dump_compact(id);
  out += ",\"ok\":true,\"result\":[";
  bool first = true;
  for (const TorrentStatus& s : statuses) {
    if (!first) out += ',';
    first = false;
    // Every member is written after a comma; the record's first comma then
    // becomes its opening brace.
    const std::size_t record_start = out.size();
    for_each_status_field(s, [&out](const StatusFieldInfo& field, const auto& value) {
      if (field_is_unset(field, value)) return;
      out += field.wire_key;
      append_value(out, value);
    });
    // info_hash is the first field and always written, so each record has at least one member and
    // its leading comma exists; e.g. ,"info_hash":"ab..." becomes {"info_hash":"ab...".
    out[record_start] = '{';
    out += '}';
  }
  // The newline ends the line; the decoder skips it as white space.
  out += "]}\n";
  return out;
}

std::optional<StatusSnapshotResponse> decode_status_snapshot_response(std::string_view line) {
  {
    // The reserve guesses about 400 bytes per record.
    StatusSnapshotResponse response;
    response.statuses.reserve(line.size() / 400 + 1);
    SnapshotReader reader(response);
    if (FastScanner(line, reader).run()) return response;
  }
  // FastScanner may have filled part of the first response before giving up, so the fallback
  // starts over with a new response and a new reader.
  StatusSnapshotResponse response;
  SnapshotReader reader(response);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(line, &reader);
  } catch (const std::exception&) {
    // Any exception thrown during parsing counts as a failed parse.
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  return response;
}

std::optional<std::int64_t> response_id_of(std::string_view line) {
  constexpr std::string_view prefix = "{\"id\":";
  // E.g. {"id":17,"ok":true,... gives 17 without parsing the rest. The ptr < end test keeps the
  // look at the next character inside the line. A line of another shape, such as one with spaces
  // or a text id, is parsed whole below.
  if (line.substr(0, prefix.size()) == prefix) {
    const char* begin = line.data() + prefix.size();
    const char* end = line.data() + line.size();
    std::int64_t id = 0;
    const auto result = std::from_chars(begin, end, id);
    if (result.ec == std::errc() && result.ptr < end && (*result.ptr == ',' || *result.ptr == '}')) return id;
  }
  const Json record = parse_json(line);
  if (record.is_discarded()) return std::nullopt;
  return json_optional_int(record, "id");
}

}  // namespace qm
