#include "core/status_wire.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/record_json.h"

namespace qm {

namespace {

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

void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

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

enum class Field {
  info_hash,
  name,
  total_size,
  progress,
  download_rate,
  upload_rate,
  payload_download_rate,
  num_peers,
  num_seeds,
  eta_seconds,
  state,
  ratio,
  paused,
  total_uploaded,
  total_wanted_done,
  total_download,
  total_payload_download,
  checking,
  checking_progress,
  is_seed,
  unknown,
};

Field field_of(std::string_view key) {
  // Compared by length first: this runs twenty times per torrent per tick.
  const auto is = [key](std::string_view name) { return key == name; };
  switch (key.size()) {
    case 4:
      if (is("name")) return Field::name;
      break;
    case 5:
      if (is("state")) return Field::state;
      if (is("ratio")) return Field::ratio;
      break;
    case 6:
      if (is("paused")) return Field::paused;
      break;
    case 7:
      if (is("is_seed")) return Field::is_seed;
      break;
    case 8:
      if (is("progress")) return Field::progress;
      if (is("checking")) return Field::checking;
      break;
    case 9:
      if (is("info_hash")) return Field::info_hash;
      if (is("num_peers")) return Field::num_peers;
      if (is("num_seeds")) return Field::num_seeds;
      break;
    case 10:
      if (is("total_size")) return Field::total_size;
      break;
    case 11:
      if (is("upload_rate")) return Field::upload_rate;
      if (is("eta_seconds")) return Field::eta_seconds;
      break;
    case 13:
      if (is("download_rate")) return Field::download_rate;
      break;
    case 14:
      if (is("total_uploaded")) return Field::total_uploaded;
      if (is("total_download")) return Field::total_download;
      break;
    case 17:
      if (is("total_wanted_done")) return Field::total_wanted_done;
      if (is("checking_progress")) return Field::checking_progress;
      break;
    case 21:
      if (is("payload_download_rate")) return Field::payload_download_rate;
      break;
    case 22:
      if (is("total_payload_download")) return Field::total_payload_download;
      break;
    default:
      break;
  }
  return Field::unknown;
}

int clamp_int(std::int64_t value) {
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

std::int64_t int_of_real(double value) {
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Fills the records straight from the parser's events.
class SnapshotReader final {
 public:
  explicit SnapshotReader(StatusSnapshotResponse& out) : out_(out) {}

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
  bool number_unsigned(std::uint64_t value) {
    const std::int64_t clamped = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : static_cast<std::int64_t>(value);
    return number_integer(clamped);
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
  bool start_object(std::size_t) {
    ++depth_;
    if (depth_ == 3 && result_list_) {
      out_.statuses.emplace_back();
      record_open_ = true;
    }
    return true;
  }
  bool key(std::string& key) {
    if (depth_ == 1) top_key_ = key;
    if (depth_ == 3 && record_open_) field_ = field_of(key);
    return true;
  }
  bool end_object() {
    if (depth_ == 3) record_open_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    ++depth_;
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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // A value directly inside a status record (not nested deeper).
  [[nodiscard]] bool in_record() const { return record_open_ && depth_ == 3; }
  TorrentStatus& current() { return out_.statuses.back(); }

  void set_integer(std::int64_t v) {
    TorrentStatus& s = current();
    switch (field_) {
      case Field::total_size:
        s.total_size = v;
        break;
      case Field::download_rate:
        s.download_rate = v;
        break;
      case Field::upload_rate:
        s.upload_rate = v;
        break;
      case Field::payload_download_rate:
        s.payload_download_rate = v;
        break;
      case Field::num_peers:
        s.num_peers = clamp_int(v);
        break;
      case Field::num_seeds:
        s.num_seeds = clamp_int(v);
        break;
      case Field::eta_seconds:
        s.eta_seconds = v;
        break;
      case Field::total_uploaded:
        s.total_uploaded = v;
        break;
      case Field::total_wanted_done:
        s.total_wanted_done = v;
        break;
      case Field::total_download:
        s.total_download = v;
        break;
      case Field::total_payload_download:
        s.total_payload_download = v;
        break;
      case Field::progress:
        s.progress = static_cast<double>(v);
        break;
      case Field::ratio:
        s.ratio = static_cast<double>(v);
        break;
      case Field::checking_progress:
        s.checking_progress = static_cast<double>(v);
        break;
      default:
        break;
    }
  }
  void set_real(double v) {
    TorrentStatus& s = current();
    switch (field_) {
      case Field::progress:
        s.progress = v;
        break;
      case Field::ratio:
        s.ratio = v;
        break;
      case Field::checking_progress:
        s.checking_progress = v;
        break;
      case Field::total_size:
      case Field::download_rate:
      case Field::upload_rate:
      case Field::payload_download_rate:
      case Field::num_peers:
      case Field::num_seeds:
      case Field::eta_seconds:
      case Field::total_uploaded:
      case Field::total_wanted_done:
      case Field::total_download:
      case Field::total_payload_download:
        if (v == v) set_integer(int_of_real(v));
        break;
      default:
        break;
    }
  }
  void set_bool(bool v) {
    TorrentStatus& s = current();
    switch (field_) {
      case Field::paused:
        s.paused = v;
        break;
      case Field::checking:
        s.checking = v;
        break;
      case Field::is_seed:
        s.is_seed = v;
        break;
      default:
        break;
    }
  }
  void set_text(std::string& v) {
    TorrentStatus& s = current();
    switch (field_) {
      case Field::info_hash:
        s.info_hash = std::move(v);
        break;
      case Field::name:
        s.name = std::move(v);
        break;
      case Field::state:
        s.state = std::move(v);
        break;
      default:
        break;
    }
  }

  StatusSnapshotResponse& out_;
  int depth_ = 0;
  std::string top_key_;
  bool result_list_ = false;
  bool record_open_ = false;
  Field field_ = Field::unknown;
};

// A JSON reader for the lines the engine process writes: it drives the same
// events as the library's parser, so the records come out the same, but
// reads each string and number in one step. Anything it does not take on
// (escaped code points, numbers outside 64 bits, deep nesting) or any doubt about
// the text makes it give up, and the library's parser reads the line.
class FastScanner final {
 public:
  FastScanner(std::string_view text, SnapshotReader& reader)
      : p_(text.data()), end_(text.data() + text.size()), reader_(reader) {}

  // True when the whole line was read; false: give it to the library's parser.
  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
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
        return number();
    }
  }

  bool object(int depth) {
    ++p_;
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
    text_.clear();
    const char* run = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        text_.append(run, p_);
        ++p_;
        return valid_utf8(text_);
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p_;
        continue;
      }
      text_.append(run, p_);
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
    out += "{\"info_hash\":";
    append_json_string(out, s.info_hash);
    out += ",\"name\":";
    append_json_string(out, s.name);
    out += ",\"total_size\":";
    append_int(out, s.total_size);
    out += ",\"progress\":";
    append_real(out, s.progress);
    out += ",\"download_rate\":";
    append_int(out, s.download_rate);
    out += ",\"upload_rate\":";
    append_int(out, s.upload_rate);
    out += ",\"payload_download_rate\":";
    append_int(out, s.payload_download_rate);
    out += ",\"num_peers\":";
    append_int(out, s.num_peers);
    out += ",\"num_seeds\":";
    append_int(out, s.num_seeds);
    out += ",\"eta_seconds\":";
    append_int(out, s.eta_seconds);
    out += ",\"state\":";
    append_json_string(out, s.state);
    out += ",\"ratio\":";
    append_real(out, s.ratio);
    out += ",\"paused\":";
    append_bool(out, s.paused);
    out += ",\"total_uploaded\":";
    append_int(out, s.total_uploaded);
    out += ",\"total_wanted_done\":";
    append_int(out, s.total_wanted_done);
    out += ",\"total_download\":";
    append_int(out, s.total_download);
    out += ",\"total_payload_download\":";
    append_int(out, s.total_payload_download);
    out += ",\"checking\":";
    append_bool(out, s.checking);
    out += ",\"checking_progress\":";
    append_real(out, s.checking_progress);
    out += ",\"is_seed\":";
    append_bool(out, s.is_seed);
    out += '}';
  }
  out += "]}\n";
  return out;
}

std::optional<StatusSnapshotResponse> decode_status_snapshot_response(std::string_view line) {
  {
    StatusSnapshotResponse response;
    response.statuses.reserve(line.size() / 400 + 1);
    SnapshotReader reader(response);
    if (FastScanner(line, reader).run()) return response;
  }
  StatusSnapshotResponse response;
  SnapshotReader reader(response);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(line, &reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  return response;
}

std::optional<std::int64_t> response_id_of(std::string_view line) {
  constexpr std::string_view prefix = "{\"id\":";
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
