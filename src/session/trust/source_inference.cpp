/*
 * Finds the web address a torrent most likely came from. Text is searched three ways (full http(s)
 * links, a domain at its very start, a domain after a marker word such as "source:"), and a
 * candidate survives only if its host passes is_probable_source_host, strictly for bare domains.
 * Metadata is walked with scores raised under keys like "source" or "comment", and the best host
 * wins. TorrentSources tries the path itself as a link, then a remembered source, metadata, the
 * file name and the file's first bytes, remembering results in a bounded, mutex-guarded list.
 */
#include "session/trust/source_inference.h"

#include "utils/text.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

namespace qm {

namespace {

// Words that look like file extensions: a host ending in one, such as "movie.mkv" or "readme.nfo",
// is taken for a file name.
constexpr std::array<std::string_view, 42> FILE_LIKE_TLDS = {
    "nfo", "aspx", "xlsx", "do",  "png",  "shtml", "pdf", "flac",    "asp",  "webp", "docx", "mp4", "iso", "doc",
    "wav", "gz",   "torrent", "php", "mov", "bmp", "jsp", "mp3", "jpeg", "txt",  "xls",  "action", "html", "rar",
    "xhtml", "sfv", "zip", "htm", "dll", "gif", "exe", "jpg", "tar", "mkv", "bz2", "msi", "avi", "cgi"};
// In strict mode a top-level label longer than two letters must be in this list; two-letter ones
// pass without it.
constexpr std::array<std::string_view, 38> STRICT_LONG_TLDS = {
    "cn",  "live", "jp",   "me",    "co",   "ru",  "it",  "uk",  "online", "app",   "es",  "link", "wiki",
    "us",  "biz",  "space", "com",  "info", "club", "io", "click", "pl",   "news",  "dev", "fun",  "store",
    "pro", "cc",   "net",  "xyz",   "today", "world", "tv", "de",  "fr",   "org",   "top", "site"};
// In strict mode a host with one of these before its last label, such as "show.hdtv.org", is taken
// for a release name.
constexpr std::array<std::string_view, 21> RELEASE_TAGS = {
    "nf",     "repack", "web",  "hdrip", "dvdrip", "webrip", "bluray", "x265", "eng",  "webdl", "extended",
    "hevc",   "proper", "hdtv", "unrated", "rus",  "remux",  "multi",  "x264", "amzn", "bdrip"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Empty text never satisfies this, so an empty label fails checks such as the all-digit test.
bool all_of(std::string_view text, bool (*pred)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only lowercase ASCII counts, so hosts are lower-cased before these checks.
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

std::string strip_dots(std::string text) {
  while (!text.empty() && text.front() == '.') text.erase(text.begin());
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Empty labels are kept, e.g. "a..b" gives "a", "", "b", which the label checks later reject.
std::vector<std::string> split_dots(const std::string& host) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return labels;
    start = dot + 1;
  }
}

bool is_web_scheme(const std::string& text) {
  return starts_with_ci(text, "http://") || starts_with_ci(text, "https://");
}

const QString& domain_pattern() {
  static const QString pattern = QStringLiteral(R"((?:www\.)?[a-z0-9-]+(?:\.[a-z0-9-]+)+(?::\d{2,5})?)");
  return pattern;
}
const QString& domain_end() {
  // A lookahead: the domain must be followed by the end, whitespace or one of these marks, so
  // "site.org" is not cut out of "site.orgy".
  static const QString pattern = QStringLiteral(R"((?=$|[\s_\-/\\\])}>,;:!?]))");
  return pattern;
}

constexpr auto REGEX_OPTIONS =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

std::string clean_candidate(std::string text) {
  text = trim(text);
  while (!text.empty() && std::string_view(".,;:!?)]}\"'").find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

int key_score(const std::string& key, int parent) {
  // Minimum scores by key: "source" or "url" 1000, "comment" 850, "name" 760, tracker lists 620;
  // other keys keep their parent's score.
  static const std::map<std::string, int, std::less<>> floors = {
      {"source", 1000},  {"source_url", 1000}, {"website", 1000},  {"url", 1000},         {"publisher_url", 1000},
      {"origin", 1000},  {"comment", 850},     {"creator", 850},   {"created_by", 850},   {"publisher", 850},
      {"webpage", 850},  {"name", 760},        {"title", 760},     {"trackers", 620},     {"announce", 620},
      {"announce_list", 620}, {"web_seeds", 620}, {"nodes", 620}};
  const auto it = floors.find(to_lower_ascii(trim(key)));
  // Scores never fall deeper in the tree: "name" under "source" still scores 1000.
  return it == floors.end() ? parent : std::max(parent, it->second);
}

struct Scored {
  std::string url;
  std::string host;
  int score = 0;
  // When the host was first seen; breaks ties in favour of the earlier one.
  std::size_t order = 0;
};

// Bounds on the walk: four levels, 120 items of an array and 180 keys of an object, so a large
// record costs little.
constexpr int META_MAX_DEPTH = 4;
constexpr std::size_t META_MAX_ITEMS = 120;
constexpr std::size_t META_MAX_KEYS = 180;

void walk(const Json& value, int score, int depth, std::map<std::string, Scored>& best, std::size_t& order) {
  if (value.is_object()) {
    if (depth >= META_MAX_DEPTH) return;
    std::size_t seen = 0;
    for (auto it = value.begin(); it != value.end() && seen < META_MAX_KEYS; ++it, ++seen) {
      walk(it.value(), key_score(it.key(), score), depth + 1, best, order);
    }
    return;
  }
  if (value.is_array()) {
    if (depth >= META_MAX_DEPTH) return;
    std::size_t seen = 0;
    for (auto it = value.begin(); it != value.end() && seen < META_MAX_ITEMS; ++it, ++seen) {
      walk(*it, score, depth + 1, best, order);
    }
    return;
  }
  if (value.is_null()) return;
  // Numbers and booleans are searched in their JSON text, strings as they are.
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  for (const std::string& url : extract_source_urls_from_text(text, 6)) {
    const std::string host = normalize_source_host(url);
    auto [it, inserted] = best.try_emplace(host, Scored{url, host, score, order});
    // A host keeps its first-seen order; only a strictly higher score replaces its URL and score,
    // so on equal scores the first URL stays.
    if (inserted) ++order;
    else if (score > it->second.score) {
      it->second.url = url;
      it->second.score = score;
    }
  }
}

std::string printable_text(const QByteArray& bytes) {
  // Each run of characters outside printable ASCII becomes one space, so binary bytes separate the
  // readable words.
  auto squeeze = [](const QString& decoded) {
    std::string out;
    bool blank = false;
    for (const QChar c : decoded) {
      const char16_t u = c.unicode();
      if (u >= 0x20 && u <= 0x7E) {
        out.push_back(static_cast<char>(u));
        blank = false;
      } else if (!blank) {
        out.push_back(' ');
        blank = true;
      }
    }
    return out;
  };
  std::string text = squeeze(QString::fromUtf8(bytes));
  // Latin-1 is tried only when UTF-8 leaves nothing readable.
  if (trim(text).empty()) text = squeeze(QString::fromLatin1(bytes));
  return text;
}

}  // namespace

std::string normalize_source_host(const std::string& text) {
  std::string host = text;
  const QUrl url(qs(trim(text)));
  if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) host = u8(url.host());
  for (const char cut : {'/', '?', '#'}) {
    if (const auto at = host.find(cut); at != std::string::npos) host.erase(at);
  }
  host = to_lower_ascii(strip_dots(trim(host)));
  if (const auto at = host.find('@'); at != std::string::npos) host = host.substr(at + 1);
  if (const auto colon = host.find(':'); colon != std::string::npos) host.erase(colon);
  host.erase(std::remove_if(host.begin(), host.end(), [](char c) { return c == '[' || c == ']'; }), host.end());
  return host;
}

bool is_probable_source_host(const std::string& raw, bool strict) {
  const std::string host = strip_dots(to_lower_ascii(trim(raw)));
  const std::vector<std::string> labels = split_dots(host);
  // Four labels of up to three digits pass at once, before any other rule, strict or not.
  if (labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](const std::string& label) {
        return label.size() <= 3 && all_of(label, is_digit);
      })) {
    return true;
  }
  // A single label or any underscore fails, e.g. "localhost".
  if (host.find('.') == std::string::npos || host.find('_') != std::string::npos || labels.size() < 2) return false;
  // Strict mode allows at most four labels.
  if (strict && labels.size() > 4) return false;
  const std::string& tld = labels.back();
  // A punycode top-level label passes without the letter and list checks.
  if (tld.rfind("xn--", 0) == 0) return true;
  // e.g. "file.mp4" fails on the list and "example.123" on the letters check.
  if (tld.size() < 2 || tld.size() > 24 || !all_of(tld, is_letter) || listed(FILE_LIKE_TLDS, tld)) return false;
  if (strict && tld.size() > 2 && !listed(STRICT_LONG_TLDS, tld)) return false;
  for (const std::string& label : labels) {
    // Each label: 1 to 63 characters of a-z, 0-9 and hyphen, not starting or ending with a hyphen.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return is_letter(c) || is_digit(c) || c == '-'; })) {
      return false;
    }
  }
  if (strict) {
    // Only labels before the top-level one: a release tag, a year from 1900 to 2099 or a
    // resolution rejects the host, e.g. "show.1080p.de".
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
      const std::string& label = labels[i];
      if (listed(RELEASE_TAGS, label)) return false;
      if (label.size() == 4 && all_of(label, is_digit)) {
        // Exactly four digits reach std::stoi here, so it cannot throw.
        const int year = std::stoi(label);
        if (year >= 1900 && year <= 2099) return false;
      }
      // Four or five characters ending in 'p' with digits before it: "720p", "1080p".
      if ((label.size() == 4 || label.size() == 5) && label.back() == 'p' &&
          all_of(std::string_view(label).substr(0, label.size() - 1), is_digit)) {
        return false;
      }
    }
  }
  return true;
}

std::string normalize_source_candidate_url(const std::string& value, bool strict) {
  const std::string text = trim(value);
  if (text.empty()) return {};
  const std::string host = normalize_source_host(text);
  if (is_web_scheme(text)) return is_probable_source_host(host, false) ? text : std::string();
  return is_probable_source_host(host, strict) ? "https://" + host : std::string();
}

std::vector<std::string> extract_source_urls_from_text(const std::string& text, std::size_t max_results) {
  // Zero is treated as one.
  max_results = std::max<std::size_t>(1, max_results);
  static const QRegularExpression urls(QStringLiteral(R"(\bhttps?://[^\s<>'"\])]+)"), REGEX_OPTIONS);
  static const QRegularExpression leading(
      QStringLiteral(R"(^["'\[(`]*()") + domain_pattern() + QStringLiteral(")") + domain_end(), REGEX_OPTIONS);
  static const QRegularExpression marked(
      // The marker words include the Russian "site" and "source", written as
      // regular-expression escapes.
      QStringLiteral(R"((?:^|[\s\[({;,|])(?:source|site|origin|url|website|)"
                     R"(\x{0441}\x{0430}\x{0439}\x{0442}|)"
                     R"(\x{0438}\x{0441}\x{0442}\x{043E}\x{0447}\x{043D}\x{0438}\x{043A})\s*[:=\-]?\s*()") +
          domain_pattern() + QStringLiteral(")") + domain_end(),
      REGEX_OPTIONS);
  // Candidates keep the order links, leading domain, marked domains, so a full link wins over a
  // bare domain for the same host; strictness is off only for links.
  std::vector<std::pair<std::string, bool>> candidates;  // text, strict
  const QString subject = qs(text);
  for (auto it = urls.globalMatch(subject); it.hasNext();) candidates.emplace_back(u8(it.next().captured(0)), false);
  if (const auto match = leading.match(subject); match.hasMatch()) candidates.emplace_back(u8(match.captured(1)), true);
  for (auto it = marked.globalMatch(subject); it.hasNext();) candidates.emplace_back(u8(it.next().captured(1)), true);

  std::vector<std::string> out;
  std::vector<std::string> hosts;
  for (const auto& [candidate, strict] : candidates) {
    // Only accepted addresses count toward max_results; rejected candidates do not.
    if (out.size() >= max_results) break;
    const std::string url = normalize_source_candidate_url(clean_candidate(candidate), strict);
    if (url.empty()) continue;
    const std::string host = normalize_source_host(url);
    // One address per host; the first candidate for it wins.
    if (host.empty() || std::find(hosts.begin(), hosts.end(), host) != hosts.end()) continue;
    hosts.push_back(host);
    out.push_back(url);
  }
  return out;
}

std::string infer_source_url_from_torrent_meta(const Json& meta) {
  std::map<std::string, Scored> best;
  std::size_t order = 0;
  // The root starts at 500, below every key's floor.
  walk(meta, 500, 0, best, order);
  const Scored* winner = nullptr;
  // Highest score wins; on a tie the longer host (e.g. "tracker.site.org" over "site.org"), then
  // the earlier first sighting.
  for (const auto& [host, scored] : best) {
    if (winner == nullptr || scored.score > winner->score ||
        (scored.score == winner->score &&
         (scored.host.size() > winner->host.size() ||
          (scored.host.size() == winner->host.size() && scored.order < winner->order)))) {
      winner = &scored;
    }
  }
  return winner == nullptr ? std::string() : winner->url;
}

std::string infer_source_url_from_torrent_file(const std::string& path) {
  QFile file(qs(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Only the first SOURCE_FILE_READ_BYTES of the file are searched.
  const QByteArray head = file.read(static_cast<qint64>(SOURCE_FILE_READ_BYTES));
  const std::vector<std::string> found = extract_source_urls_from_text(printable_text(head), 4);
  return found.empty() ? std::string() : found.front();
}

const SourceInference& trusted_source_inference() {
  static const SourceInference rules{
      [](const std::string& value) { return normalize_source_candidate_url(value, false); },
      [](const Json& record) { return infer_source_url_from_torrent_meta(record); }};
  return rules;
}

// Paths are made absolute and lexically normal, so "dir/../a.torrent" and "a.torrent" share a key;
// when absolute() fails the given path is used.
std::string TorrentSources::key_of(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

void TorrentSources::_remember_downloaded_torrent_source(const std::string& path, const std::string& url) {
  // Only http(s) addresses are remembered; an empty path is ignored.
  if (trim(path).empty() || !is_web_scheme(trim(url))) return;
  const std::string key = key_of(trim(path));
  const std::lock_guard lock(mutex_);
  // Remembering a path again moves it to the newest end of order_; each entry keeps its list
  // iterator beside the URL for this erase.
  if (const auto it = by_path_.find(key); it != by_path_.end()) {
    order_.erase(it->second.second);
    by_path_.erase(it);
  }
  order_.push_back(key);
  by_path_[key] = {trim(url), std::prev(order_.end())};
  // The oldest entries are dropped past REMEMBERED_SOURCES_MAX.
  while (order_.size() > REMEMBERED_SOURCES_MAX) {
    by_path_.erase(order_.front());
    order_.pop_front();
  }
}

std::string TorrentSources::remembered(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  const auto it = by_path_.find(key_of(trim(path)));
  return it == by_path_.end() ? std::string() : it->second.first;
}

std::string TorrentSources::_resolve_torrent_source_url(const std::string& path, const Json& meta) {
  // A path that is itself an http(s) link is the answer, and nothing is remembered.
  if (std::string own = normalize_source_candidate_url(path, false); !own.empty() && is_web_scheme(trim(path))) {
    return own;
  }
  // A remembered address is checked again before use.
  if (std::string known = normalize_source_candidate_url(remembered(path), false); !known.empty()) return known;
  std::string found = infer_source_url_from_torrent_meta(meta);
  if (found.empty()) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::vector<std::string> from_name = extract_source_urls_from_text(name, 2);
    if (!from_name.empty()) found = from_name.front();
  }
  if (found.empty()) found = infer_source_url_from_torrent_file(path);
  found = normalize_source_candidate_url(found, false);
  // Results are remembered under the path, so a later call takes the remembered branch.
  if (!found.empty()) _remember_downloaded_torrent_source(path, found);
  return found;
}

}  // namespace qm
