/*
 * Parses the query of a magnet link into ordered key/value lists, then derives the info hash, the
 * trackers without case duplicates, a display name and a source site from it. parse_magnet_query
 * is the first step for every reader here: inspect_magnet_uri, extract_magnet_display_name and
 * validate_magnet_uri (through inspect_magnet_uri) all start from it. The source site comes from
 * the xs/as/ws values through the SourceInference candidate normaliser. Only when none is accepted
 * does it come from the record magnet_source_record builds, handed to the inference's record walk.
 * Values are decoded once while parsing and again where they are used, so a value encoded twice
 * comes out readable.
 */
#include "session/targets/magnet_link.h"

#include "core/engine/info_hash.h"
#include "utils/text.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <array>
#include <set>

namespace qm {

namespace {

// One percent-decoding; bytes that are not UTF-8 become replacement characters.
std::string percent_decoded(std::string_view text, bool plus_is_blank) {
  QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
  // The plus is replaced before decoding, so an encoded plus survives: "a+b%2B" becomes "a b+".
  if (plus_is_blank) bytes.replace('+', ' ');
  // QString::fromUtf8 turns invalid bytes into U+FFFD, and u8 turns the result back into UTF-8
  // text.
  return u8(QString::fromUtf8(QByteArray::fromPercentEncoding(bytes)));
}

// A linear, case-sensitive search that returns a pointer into `query`, valid only while `query`
// lives, or null when the key is absent. Because parsing keeps the case of keys, an "XT" key is
// not found under "xt".
const std::vector<std::string>* values_of(const MagnetQuery& query, std::string_view key) {
  for (const auto& [name, values] : query) {
    if (name == key) return &values;
  }
  return nullptr;
}

// Takes at most `limit` values: {"a","b","c","d"} with a limit of 3 gives "a | b | c".
std::string joined(const std::vector<std::string>& values, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < values.size() && i < limit; ++i) {
    if (i != 0) out += " | ";
    out += values[i];
  }
  return out;
}

bool is_web_address(const std::string& text) {
  const QUrl url(qs(text), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

}  // namespace

// Built on the first call; C++ initialises a function-local static only once, even across threads.
// The normaliser returns the trimmed value when it is a web address and empty otherwise, and the
// record walk always returns empty.
const SourceInference& default_source_inference() {
  static const SourceInference rules{
      [](const std::string& value) { return is_web_address(trim(value)) ? trim(value) : std::string(); },
      [](const Json&) { return std::string(); }};
  return rules;
}

MagnetQuery parse_magnet_query(const std::string& magnet) {
  MagnetQuery query;
  // An over-long link yields an empty query, not a truncated one.
  if (magnet.size() > MAGNET_MAX_CHARS) return query;
  const auto question = magnet.find('?');
  if (question == std::string::npos) return query;
  std::string_view rest = std::string_view(magnet).substr(question + 1);
  // The fragment is cut off before splitting, so "#..." never becomes part of the last value.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::size_t parameters = 0;
  // Only items with a key separator and a non-empty value count towards the limit, so blank items
  // cannot use it up.
  while (!rest.empty() && parameters < MAGNET_MAX_PARAMETERS) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    // With no further "&", this item is the last one.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const auto eq = item.find('=');
    // "a", "a=" and empty items are skipped here without being counted. "=x" passes this test,
    // counts, and is dropped later for its empty key.
    if (item.empty() || eq == std::string_view::npos || eq + 1 == item.size()) continue;  // blank values are dropped
    ++parameters;
    // Every decoded byte takes at most three raw characters. A raw value longer than three times
    // the limit would therefore exceed the limit once decoded, so it is skipped without decoding.
    if (item.size() - eq - 1 > MAGNET_MAX_VALUE_CHARS * 3) continue;
    std::string key = percent_decoded(item.substr(0, eq), true);
    std::string value = percent_decoded(item.substr(eq + 1), true);
    // The size is in bytes after decoding.
    if (key.empty() || value.size() > MAGNET_MAX_VALUE_CHARS) continue;
    // Repeated keys are merged at their first position: "tr=a&xt=h&tr=b" gives
    // [("tr",[a,b]),("xt",[h])].
    auto it = std::find_if(query.begin(), query.end(), [&key](const auto& entry) { return entry.first == key; });
    if (it == query.end()) it = query.insert(query.end(), {std::move(key), {}});
    it->second.push_back(std::move(value));
  }
  return query;
}

MagnetSummary inspect_magnet_uri(const std::string& magnet, const SourceInference& sources) {
  MagnetSummary summary;
  // Any std::exception from parsing, decoding or the inference callbacks yields the empty summary.
  try {
    const std::string link = trim(magnet);
    const MagnetQuery query = parse_magnet_query(link);
    if (const auto* xts = values_of(query, "xt")) {
      for (const std::string& value : *xts) {
        std::string text = trim(value);
        // The nine-character prefix is removed in any case. The first xt value that
        // normalize_info_hash accepts wins, and values it rejects are passed over.
        if (starts_with_ci(text, "urn:btih:")) text = text.substr(9);
        const std::string hash = engine::normalize_info_hash(text);
        if (!hash.empty()) {
          summary.info_hash = hash;
          break;
        }
      }
    }
    if (const auto* trs = values_of(query, "tr")) {
      std::set<std::string> seen;
      for (const std::string& value : *trs) {
        // A second decoding without the plus rule, so a plus that survived parsing stays in the
        // URL.
        std::string url = trim(percent_decoded(value, false));
        if (url.empty() || url.size() > MAGNET_MAX_VALUE_CHARS) continue;
        if (!seen.insert(u8(qs(url).toLower())).second) continue;
        summary.trackers.push_back(std::move(url));
      }
    }
    // Keys are tried in priority order. Once one key yields a site, the later keys are skipped.
    for (const char* key : {"xs", "as", "ws"}) {
      const auto* values = values_of(query, key);
      if (values == nullptr || !summary.source_url.empty()) continue;
      for (const std::string& value : *values) {
        // Without a normaliser every candidate is empty, so only the record walk below can supply
        // a site.
        const std::string accepted =
            sources.normalize_candidate ? trim(sources.normalize_candidate(percent_decoded(value, false))) : "";
        if (!accepted.empty()) {
          summary.source_url = accepted;
          break;
        }
      }
    }
    if (summary.source_url.empty()) summary.source_url = infer_source_url_from_magnet_query(query, link, sources);
    // Trimmed and lower-cased after the fact, so an empty hash stays empty.
    summary.info_hash = to_lower_ascii(trim(summary.info_hash));
  } catch (const std::exception&) {
    return {};
  }
  return summary;
}

std::pair<bool, std::string> validate_magnet_uri(const std::string& text) {
  std::string link = trim(text);
  // The checks short-circuit, so the full inspection runs only on text that already looks like a
  // magnet link of allowed length. The trimmed text is returned even when invalid.
  const bool valid = !link.empty() && link.size() <= MAGNET_MAX_CHARS && starts_with_ci(link, "magnet:?") &&
                     !inspect_magnet_uri(link).info_hash.empty();
  return {valid, std::move(link)};
}

std::string extract_magnet_display_name(const std::string& magnet) {
  try {
    const MagnetQuery query = parse_magnet_query(trim(magnet));
    const auto* names = values_of(query, "dn");
    if (names == nullptr || names->empty()) return "Magnet";
    // Only the first dn is used. It is trimmed, decoded a second time with plus signs kept, and
    // trimmed again.
    const std::string name = trim(percent_decoded(trim(names->front()), false));
    // A name such as "example.com" falls back to "Magnet".
    if (name.empty() || looks_like_domain_placeholder(name)) return "Magnet";
    return name;
  } catch (const std::exception&) {
    return "Magnet";
  }
}

bool looks_like_domain_placeholder(const std::string& text) {
  static const std::set<std::string, std::less<>> top_level{"cn", "jp", "me", "co",  "ru", "it",   "uk", "es",
                                                            "us", "biz", "com", "info", "io", "pl", "cc", "net",
                                                            "xyz", "tv", "de", "fr", "org", "site"};
  const std::string name = to_lower_ascii(trim(text));
  // Whitespace or a slash means text that is not a bare domain.
  if (name.empty() || name.find_first_of(" \t\r\n/\\") != std::string::npos) return false;
  const auto dot = name.find('.');
  // Exactly one dot is allowed, and not at either end: "a.b.com", ".com" and "site." are all
  // rejected.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.find('.', dot + 1) != std::string::npos)
    return false;
  const std::string_view first = std::string_view(name).substr(0, dot);
  // The text is already lower-cased, so the first label may hold only ASCII letters, digits and
  // hyphens.
  const bool plain = std::all_of(first.begin(), first.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  // std::less<> lets the set look up a string_view directly. For example, "My-Site.NET" becomes
  // "my-site.net" and matches, while "film.mkv" does not.
  return plain && top_level.count(std::string_view(name).substr(dot + 1)) != 0;
}

Json magnet_source_record(const MagnetQuery& query, const std::string& magnet) {
  // Keys trimmed and lower-cased; values trimmed and decoded again; bounded.
  MagnetQuery decoded;
  // At most MAGNET_SOURCE_MAX_KEYS keys are read, each with at most MAGNET_SOURCE_MAX_VALUES
  // values.
  for (std::size_t k = 0; k < query.size() && k < MAGNET_SOURCE_MAX_KEYS; ++k) {
    // Keys are lower-cased here, unlike in parsing, so "DN" and "dn" merge below.
    const std::string key = to_lower_ascii(trim(query[k].first));
    if (key.empty()) continue;
    std::vector<std::string> values;
    for (std::size_t v = 0; v < query[k].second.size() && v < MAGNET_SOURCE_MAX_VALUES; ++v) {
      std::string value = trim(percent_decoded(trim(query[k].second[v]), false));
      if (!value.empty()) values.push_back(std::move(value));
    }
    // A key whose values are all blank after decoding is left out entirely.
    if (values.empty()) continue;
    auto it = std::find_if(decoded.begin(), decoded.end(), [&key](const auto& entry) { return entry.first == key; });
    if (it == decoded.end()) {
      decoded.emplace_back(key, std::move(values));
    } else {
      it->second.insert(it->second.end(), values.begin(), values.end());
    }
  }
  // Concatenates the values of the given keys in argument order, skipping keys that are absent.
  const auto collect = [&decoded](std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* key : keys) {
      if (const auto* values = values_of(decoded, key)) out.insert(out.end(), values->begin(), values->end());
    }
    return out;
  };
  Json record = Json::object();
  // Up to three dn values form the name, and the same text is stored as the title.
  const std::string name = joined(collect({"dn"}), 3);
  record["name"] = name;
  record["title"] = name;
  record["comment"] = joined(collect({"comment", "description", "desc", "details", "about", "publisher", "creator",
                                      "created_by", "origin", "source", "source_url", "website", "url", "ref",
                                      "referer", "kt", "keywords"}),
                             12);
  record["source_url"] =
      joined(collect({"xs", "as", "ws", "url", "source", "source_url", "website", "origin"}), 12);
  Json fields = Json::object();
  // These keys are stored under new names in the "magnet" object; dn, for example, becomes "name".
  static const std::array<std::pair<const char*, const char*>, 5> renamed{
      {{"dn", "name"}, {"xs", "source"}, {"as", "source_url"}, {"ws", "web_seeds"}, {"kt", "keywords"}}};
  for (const auto& [key, values] : decoded) {
    if (key == "tr") continue;
    std::string field = key;
    for (const auto& [from, to] : renamed) {
      if (key == from) field = to;
    }
    // A single value is stored as a string, and several values as an array.
    if (values.size() == 1) {
      fields[field] = values.front();
    } else {
      fields[field] = values;
    }
  }
  // Set after the loop, so it replaces any query key of the same name.
  fields["magnet_uri"] = magnet;
  record["magnet"] = std::move(fields);
  return record;
}

std::string infer_source_url_from_magnet_query(const MagnetQuery& query, const std::string& magnet,
                                               const SourceInference& sources) {
  // With no record walk there is nothing to infer from.
  if (!sources.infer_from_record) return {};
  try {
    // An exception thrown by the walk yields an empty address rather than propagating.
    return trim(sources.infer_from_record(magnet_source_record(query, magnet)));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qm
