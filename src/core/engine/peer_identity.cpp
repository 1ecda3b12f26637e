/*
 * Holds the string and number rules behind a peer-table row. A peer id is tried raw and, when
 * given as 40 hex characters, also as its decoded bytes. Client text is cleaned and then
 * normalized. This program's own peers are recognized by the id's client code or by a leading
 * name, and get a version from the id, the text or the local build, in that order. Progress and
 * seed status are worked out from the library's figures.
 */
#include "core/engine/peer_identity.h"

#include "core/engine/session_settings_plan.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace qm::engine {

namespace {

// Locale-aware isalnum is combined with a high-bit test, so only ASCII letters and digits pass.
bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && (c & 0x80) == 0; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw id, and the bytes a 40-character hexadecimal form encodes.
std::vector<std::string> id_candidates(std::string_view id) {
  std::vector<std::string> out{std::string(id)};
  // Only an exact 40-character all-hex id gets a second candidate. Each pair of hex digits becomes
  // one byte, e.g. "2d" gives '-'.
  if (id.size() == 40 && std::all_of(id.begin(), id.end(), [](char c) { return hex_value(c) >= 0; })) {
    std::string bytes;
    for (std::size_t i = 0; i < 40; i += 2) bytes.push_back(static_cast<char>(hex_value(id[i]) * 16 + hex_value(id[i + 1])));
    out.push_back(std::move(bytes));
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string quillmere_name(const std::optional<std::string>& version) {
  return version ? std::string(CLIENT_NAME) + " " + *version : std::string(CLIENT_NAME);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    if (c >= 0xC2 && c <= 0xDF) extra = 1;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3;
    else if (c >= 0x80) return false;
    // Rejects a lead byte whose continuation bytes would run past the end, e.g. a lone trailing
    // 0xC3.
    if (i + extra >= bytes.size() && extra > 0) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// A valid UTF-8 text as it is; otherwise every byte read as Latin-1.
std::string utf8_or_latin1(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // Each byte at or above 0x80 becomes a two-byte UTF-8 sequence, e.g. 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> extract_peer_id_prefix(std::string_view peer_id) {
  for (const std::string& candidate : id_candidates(peer_id)) {
    // The first candidate that starts with '-' decides the result, so a raw id starting with '-'
    // never falls through to its hex decoding.
    if (candidate.size() < 3 || candidate[0] != '-') continue;
    std::string code;
    for (std::size_t i = 1; i <= 2; ++i)
      if ((candidate[i] & 0x80) == 0) code.push_back(upper(candidate[i]));
    if (code.size() == 2 && is_ascii_alnum(code[0]) && is_ascii_alnum(code[1])) return code;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> extract_quillmere_version_from_peer(std::string_view peer_id) {
  for (const std::string& c : id_candidates(peer_id)) {
    // Needs at least eight bytes: a '-', the client code compared without regard to case, and four
    // characters at positions 3 to 6 that must be digits.
    if (c.size() < 8 || c[0] != '-' || upper(c[1]) != CLIENT_PREFIX[0] || upper(c[2]) != CLIENT_PREFIX[1]) continue;
    if (!std::all_of(c.begin() + 3, c.begin() + 7, is_ascii_digit)) continue;
    std::string version = std::string(1, c[3]) + "." + c[4] + "." + c[5];
    if (c[6] != '0') version += std::string(".") + c[6];
    return version;
  }
  return std::nullopt;
}

std::optional<std::string> extract_quillmere_version_from_client_text(std::string_view client) {
  const std::string text = lower(trim(client));
  const std::string name = lower(CLIENT_NAME);
  if (text.rfind(name, 0) != 0) return std::nullopt;
  std::size_t i = name.size();
  // Skips any run of separators after the name, so "quillmere/ v1.2" reaches the optional 'v' and
  // then reads "1.2".
  while (i < text.size() && (text[i] == '\\' || text[i] == '/' || text[i] == '_' || text[i] == ' ' ||
                             text[i] == '\t' || text[i] == '-'))
    ++i;
  if (i < text.size() && text[i] == 'v') ++i;
  // Two to four dot-separated numbers.
  std::string version;
  int numbers = 0;
  while (i < text.size() && numbers < 4) {
    std::size_t end = i;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    if (end == i) break;
    if (numbers > 0) version.push_back('.');
    version += text.substr(i, end - i);
    ++numbers;
    i = end;
    if (i + 1 < text.size() && text[i] == '.' && is_ascii_digit(text[i + 1])) ++i;
    else break;
  }
  // A single number, as in "quillmere 7", is not accepted as a version.
  if (numbers < 2) return std::nullopt;
  return version;
}

std::string normalize_peer_client_name(std::string_view peer_id, std::string_view client,
                                       std::string_view local_version) {
  const std::string text = trim(client);
  // Tries the version sources in priority order: the peer id's digits, then the client text, then
  // the local build's version.
  const auto own_version = [&]() -> std::optional<std::string> {
    if (auto v = extract_quillmere_version_from_peer(peer_id)) return v;
    if (auto v = extract_quillmere_version_from_client_text(text)) return v;
    if (!local_version.empty()) return std::string(local_version);
    return std::nullopt;
  };
  // A peer whose id carries this program's code gets this program's name, whatever its client text
  // says.
  if (extract_peer_id_prefix(peer_id) == std::optional<std::string>(CLIENT_PREFIX)) return quillmere_name(own_version());
  const std::string lowered = lower(text);
  const std::string name = lower(CLIENT_NAME);
  if (lowered == name) return quillmere_name(own_version());
  // When the name is followed by '/' or a space, only the peer's own text or id supplies the
  // version. The local version is not used in this case.
  if (lowered.rfind(name + "/", 0) == 0 || lowered.rfind(name + " ", 0) == 0) {
    auto version = extract_quillmere_version_from_client_text(text);
    if (!version) version = extract_quillmere_version_from_peer(peer_id);
    return quillmere_name(version);
  }
  // Any other client text passes through trimmed. An empty text becomes "Unknown".
  if (text.empty()) return "Unknown";
  return text;
}

std::string clean_client_text(std::string_view raw) {
  std::string_view body = raw;
  // Unwraps a printed byte string: "b'abc'" (six bytes) becomes "abc". The closing quote must
  // match the one after 'b'.
  if (body.size() >= 4 && body[0] == 'b' && (body[1] == '\'' || body[1] == '"') && body.back() == body[1])
    body = body.substr(2, body.size() - 3);
  const std::string decoded = utf8_or_latin1(body);
  std::string out;
  for (const char c : decoded)
    if (static_cast<unsigned char>(c) >= 32 || c == '\t') out.push_back(c);
  return trim(out);
}

std::optional<double> peer_progress_percent(double fraction, long long ppm) {
  double percent = 0.0;
  if (fraction >= 0.0) {
    // A fraction of 0.5 gives 50; 1.1 gives 110, which is then clamped to 100; 45 is taken as
    // already being a percentage.
    percent = fraction <= 1.2 ? fraction * 100.0 : fraction;
  } else if (ppm >= 0) {
    // A value of 500000 parts per million gives 50.
    percent = static_cast<double>(ppm) / 10000.0;
  } else {
    return std::nullopt;
  }
  return std::clamp(percent, 0.0, 100.0);
}

bool peer_is_seed(std::optional<double> progress, long long down, long long up, bool seed_flag) {
  // Sending to a peer well beyond what comes back marks it as a downloader. For example, up 3000
  // and down 500 fails here because 3000 > 1524.
  if (up >= 2048 && up > down + 1024) return false;
  if (progress && *progress < 99.9) return false;
  if (seed_flag) return true;
  // Without the flag, a finished progress counts only while at most 1024 B/s is sent to the peer.
  // An unknown progress gives false.
  return progress && *progress >= 99.9 && up <= 1024;
}

}  // namespace qm::engine
