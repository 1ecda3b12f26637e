#include "core/status_wire.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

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
  static const std::unordered_map<std::string_view, Field> fields = {
      {"info_hash", Field::info_hash},
      {"name", Field::name},
      {"total_size", Field::total_size},
      {"progress", Field::progress},
      {"download_rate", Field::download_rate},
      {"upload_rate", Field::upload_rate},
      {"payload_download_rate", Field::payload_download_rate},
      {"num_peers", Field::num_peers},
      {"num_seeds", Field::num_seeds},
      {"eta_seconds", Field::eta_seconds},
      {"state", Field::state},
      {"ratio", Field::ratio},
      {"paused", Field::paused},
      {"total_uploaded", Field::total_uploaded},
      {"total_wanted_done", Field::total_wanted_done},
      {"total_download", Field::total_download},
      {"total_payload_download", Field::total_payload_download},
      {"checking", Field::checking},
      {"checking_progress", Field::checking_progress},
      {"is_seed", Field::is_seed},
  };
  const auto it = fields.find(key);
  return it == fields.end() ? Field::unknown : it->second;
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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!valid_utf8(text)) {
    out += dump_compact(Json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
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
