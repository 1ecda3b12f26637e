#pragma once
// Reading magnet links: the info hash (hexadecimal or Base32), the trackers
// in the link's order, the display name and the site the link came from.
// A link is outside input: it is bounded in length, in the number of its
// parameters and in the length of each value, and nothing read from it is
// used as a path or a command.
#include "utils/json.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// Longer links are refused whole.
inline constexpr std::size_t MAGNET_MAX_CHARS = 65536;
// Parameters past this count are ignored.
inline constexpr std::size_t MAGNET_MAX_PARAMETERS = 512;
// A longer value is dropped (a tracker URL or a name never needs more).
inline constexpr std::size_t MAGNET_MAX_VALUE_CHARS = 4096;
// The source inference reads at most this many keys and values per key.
inline constexpr std::size_t MAGNET_SOURCE_MAX_KEYS = 160;
inline constexpr std::size_t MAGNET_SOURCE_MAX_VALUES = 40;

// The query of a link: keys in their first order, each with its values.
using MagnetQuery = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct MagnetSummary {
  std::string info_hash;              // 40 lower-case hex digits, or empty
  std::vector<std::string> trackers;  // in link order, unique without regard to case
  std::string source_url;             // empty when no source site is known
};

// Where the source site of a link is decided: the candidate normaliser
// (a value of xs/as/ws in, a site address or nothing out) and the walk over
// a metadata record. The trusted-sources part provides both; without it a
// candidate is an http(s) address with a host, taken as it is, and the walk
// finds nothing.
struct SourceInference {
  std::function<std::string(const std::string&)> normalize_candidate;
  std::function<std::string(const Json&)> infer_from_record;
};
[[nodiscard]] const SourceInference& default_source_inference();

// The query after the first "?", split at "&", each key and value
// percent-decoded once ("+" is a blank). Bounded as above; keys keep their
// case.
[[nodiscard]] MagnetQuery parse_magnet_query(const std::string& magnet);

// The summary of a link; the empty summary for anything unreadable.
[[nodiscard]] MagnetSummary inspect_magnet_uri(const std::string& magnet,
                                               const SourceInference& sources = default_source_inference());

// (valid, trimmed text): non-empty, at most MAGNET_MAX_CHARS, begins with
// "magnet:?" in any case and carries an info hash.
[[nodiscard]] std::pair<bool, std::string> validate_magnet_uri(const std::string& text);

// The first `dn`, decoded; "Magnet" when there is none or it is a bare domain.
[[nodiscard]] std::string extract_magnet_display_name(const std::string& magnet);

// A two-part domain name such as "example.com" with a listed top-level part.
[[nodiscard]] bool looks_like_domain_placeholder(const std::string& text);

// The record the source inference walks, built from the query (trackers are
// never part of it).
[[nodiscard]] Json magnet_source_record(const MagnetQuery& query, const std::string& magnet);
[[nodiscard]] std::string infer_source_url_from_magnet_query(
    const MagnetQuery& query, const std::string& magnet, const SourceInference& sources = default_source_inference());

}  // namespace qm
