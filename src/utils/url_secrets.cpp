/*
 * Masks secrets in URLs, magnet links and free text by rewriting them piece by piece and copying
 * everything else byte for byte. mask_url_secrets splits a URL into scheme, authority, path, query
 * and fragment and hands the pieces to mask_authority, mask_path and mask_params. Magnet links go
 * to mask_magnet, whose tracker and web-seed values recurse into mask_url_secrets through
 * mask_embedded_url. mask_secrets_in_text cuts text into tokens, and mask_token finds where a URL
 * starts in each one and masks loose parameters before it.
 */
#include "utils/url_secrets.h"

#include "utils/text.h"

#include <algorithm>
#include <array>

namespace qm {

namespace {

// Passkeys in a path run to 20-40 characters; the words and numbers of
// ordinary paths stay shorter than this.
constexpr std::size_t MIN_PATH_KEY_LENGTH = 16;

// ASCII only, whatever the locale: bytes of UTF-8 text are never letters here.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_scheme_char(char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as they are.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%'; a '%' near the end, or one followed by non-hex
    // characters such as "%zz", is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Unreserved characters and the mask stay readable.
std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // '*' stays unescaped so a masked value still reads as *** after re-encoding.
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '*') {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(HEX[byte >> 4]);
      out.push_back(HEX[byte & 15]);
    }
  }
  return out;
}

bool is_secret_name(std::string_view raw_name) {
  static constexpr std::array<std::string_view, 16> EXACT = {
      "passkey", "pk",     "key", "authkey", "auth",   "token",   "secret",       "password",
      "pass",    "passwd", "pwd", "uid",     "apikey", "api_key", "access_token", "auth_token"};
  static constexpr std::array<std::string_view, 6> CONTAINED = {"passkey", "authkey", "apikey",
                                                                "token",   "secret",  "password"};
  static constexpr std::array<std::string_view, 3> SUFFIXES = {"_key", "_pass", "_pwd"};
  // The name is decoded, trimmed and lowered before matching, so " PassKey " compares as passkey.
  const std::string name = to_lower_ascii(trim(percent_decode(raw_name)));
  if (name.empty()) return false;
  if (std::find(EXACT.begin(), EXACT.end(), name) != EXACT.end()) return true;
  const auto contains = [&name](std::string_view part) { return name.find(part) != std::string::npos; };
  const auto ends_with = [&name](std::string_view suffix) {
    // The name must be longer than the suffix: tracker_key matches, a bare _key does not.
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Any name containing one of these words is secret, so user_token or mypassword match as well.
  return std::any_of(CONTAINED.begin(), CONTAINED.end(), contains) ||
         std::any_of(SUFFIXES.begin(), SUFFIXES.end(), ends_with);
}

// A passkey written as a path segment: a long run of letters and digits.
bool is_path_key(std::string_view segment) {
  // Requiring a digit keeps long digit-free words, such as a 16-letter folder name, readable;
  // empty segments fail the length check.
  return segment.size() >= MIN_PATH_KEY_LENGTH && std::all_of(segment.begin(), segment.end(), is_alnum) &&
         std::any_of(segment.begin(), segment.end(), is_digit);
}

// Magnet parameters that carry a URL: trackers, web seeds, sources.
bool is_magnet_url_name(std::string_view raw_name) {
  const std::string name = to_lower_ascii(percent_decode(raw_name));
  // rfind at position 0 is a prefix test, covering numbered trackers such as tr.1; unlike
  // is_secret_name, the name is not trimmed.
  return name == "tr" || name.rfind("tr.", 0) == 0 || name == "ws" || name == "as" || name == "xs";
}

// A URL given as a (usually percent-encoded) parameter value.
std::string mask_embedded_url(std::string_view value) {
  const std::string decoded = percent_decode(value);
  std::string masked = mask_url_secrets(decoded);
  // An unchanged URL comes back in its original bytes, escapes included.
  if (masked == decoded) return std::string(value);
  // Only a value that carried escapes is encoded again; percent_encode then escapes every reserved
  // character, ':' and '/' included, not just the ones escaped before.
  return value.find('%') != std::string_view::npos ? percent_encode(masked) : masked;
}

// name=value pairs joined by "&"; with `magnet`, tr/ws/as/xs values are URLs.
std::string mask_params(std::string_view params, bool magnet) {
  std::string out;
  out.reserve(params.size());
  std::size_t start = 0;
  while (true) {
    // A trailing '&' leaves an empty last part, which is copied, so the separators survive as they
    // were.
    const auto amp = params.find('&', start);
    const std::string_view part =
        params.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      out += part;
    } else {
      const std::string_view name = part.substr(0, eq);
      const std::string_view value = part.substr(eq + 1);
      out += name;
      out += '=';
      if (magnet && is_magnet_url_name(name)) {
        out += mask_embedded_url(value);
      } else if (!value.empty() && is_secret_name(name)) {
        out += MASKED_SECRET;
      } else {
        out += value;
      }
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

std::string mask_authority(std::string_view authority) {
  // rfind takes the last '@', so an '@' inside the password is masked with it.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(authority);
  const std::string_view user_info = authority.substr(0, at);
  // With a colon, the user name up to the first colon is kept: user:pw@host:80 becomes
  // user:***@host:80. Without one, as in key@host, the whole user part becomes ***.
  const auto colon = user_info.find(':');
  std::string out =
      colon == std::string_view::npos ? std::string() : std::string(user_info.substr(0, colon + 1));
  out += MASKED_SECRET;
  out += authority.substr(at);
  return out;
}

std::string mask_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (is_path_key(segment)) {
      out += MASKED_SECRET;
    } else {
      out += segment;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string mask_magnet(std::string_view magnet) {
  const auto question = magnet.find('?');
  if (question == std::string_view::npos) return std::string(magnet);
  return std::string(magnet.substr(0, question + 1)) + mask_params(magnet.substr(question + 1), true);
}

bool is_token_delimiter(char c) {
  return is_space(c) || c == '\'' || c == '"' || c == '`' || c == '<' || c == '>';
}

// Where a URL or magnet link begins inside a token, or npos.
std::size_t url_start(std::string_view token) {
  std::size_t best = std::string_view::npos;
  const std::string lower = to_lower_ascii(token);
  // The lowered copy has the same length as the token, so its indexes apply to the token.
  if (const auto magnet = lower.find("magnet:"); magnet != std::string::npos) best = magnet;
  std::size_t search = 0;
  while (true) {
    const auto separator = token.find("://", search);
    // Only a "://" before any "magnet:" counts, so the earlier of the two wins.
    if (separator == std::string_view::npos || separator >= best) break;
    std::size_t begin = separator;
    while (begin > 0 && is_scheme_char(token[begin - 1])) --begin;
    while (begin < separator && !is_alpha(token[begin])) ++begin;
    if (begin < separator) return begin;
    search = separator + 3;
  }
  return best;
}

// A tracker URL written without its scheme: some segment is announce or scrape.
bool looks_like_tracker_path(std::string_view token) {
  if (token.find('/') == std::string_view::npos) return false;
  // The query and fragment are cut off first, so a /announce inside a parameter value does not
  // count.
  const std::string lower = to_lower_ascii(token.substr(0, token.find_first_of("?#")));
  return lower.find("/announce") != std::string::npos || lower.find("/scrape") != std::string::npos;
}

// Parameters outside a recognised URL: a magnet link that white space or a
// quote has cut, or a query whose scheme went missing.
std::string mask_loose_params(std::string_view text) {
  const auto question = text.find('?');
  // Everything after the first '?' is read as magnet parameters, so tr values are masked as URLs
  // too.
  if (question != std::string_view::npos)
    return std::string(text.substr(0, question + 1)) + mask_params(text.substr(question + 1), true);
  if (text.find('&') != std::string_view::npos) return mask_params(text, true);
  return std::string(text);
}

std::string mask_token(std::string_view token) {
  const auto start = url_start(token);
  if (start != std::string_view::npos) {
    const std::string_view url = token.substr(start);
    // Closing punctuation of the surrounding text is not part of the URL.
    std::size_t keep = url.size();
    while (keep > 0 && std::string_view(")]},;.").find(url[keep - 1]) != std::string_view::npos) --keep;
    return mask_loose_params(token.substr(0, start)) + mask_url_secrets(url.substr(0, keep)) +
           std::string(url.substr(keep));
  }
  if (looks_like_tracker_path(token)) return mask_url_secrets(token);
  return mask_loose_params(token);
}

}  // namespace

std::string mask_url_secrets(std::string_view url) {
  if (starts_with_ci(url, "magnet:")) return mask_magnet(url);
  std::string out;
  out.reserve(url.size());
  std::string_view rest = url;
  bool has_authority = false;
  // A scheme needs a letter first, only scheme characters before the colon and "//" after it;
  // otherwise, as in host:80/x, no scheme is taken.
  if (const auto colon = rest.find(':');
      colon != std::string_view::npos && colon > 0 && is_alpha(rest.front()) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char) &&
      rest.substr(colon + 1, 2) == "//") {
    out += rest.substr(0, colon + 3);
    rest.remove_prefix(colon + 3);
    has_authority = true;
  } else {
    // Without a scheme the text up to the first slash is taken as the host.
    has_authority = !rest.empty() && rest.front() != '/';
  }
  if (has_authority) {
    const auto end = rest.find_first_of("/?#");
    out += mask_authority(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const auto path_end = rest.find_first_of("?#");
  out += mask_path(rest.substr(0, path_end));
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);
  if (!rest.empty() && rest.front() == '?') {
    const auto query_end = rest.find('#');
    out += '?';
    // The count is query_end - 1 because the query view starts one past the '?'.
    out += mask_params(
        rest.substr(1, query_end == std::string_view::npos ? std::string_view::npos : query_end - 1), false);
    rest.remove_prefix(query_end == std::string_view::npos ? rest.size() : query_end);
  }
  // Anything left here begins with '#', since the path stopped at '?' or '#' and the query stopped
  // at '#'.
  if (!rest.empty()) {
    // A fragment can carry parameters too (#access_token=...).
    out += '#';
    out += mask_params(rest.substr(1), false);
  }
  return out;
}

std::string mask_secrets_in_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Delimiters are copied one at a time, and each maximal run between them is masked as one
    // token, so empty text yields empty output.
    if (is_token_delimiter(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_token_delimiter(text[end])) ++end;
    out += mask_token(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace qm
