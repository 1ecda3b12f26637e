/*
 * Holds the rules the properties dialog and the list apply to peers and trackers. They decide
 * which peer counts as a seed, as active, or as an unknown client, and how peers tally into
 * connected and per-source counts. They turn tracker counts into swarm totals and tracker statuses
 * and error texts into localized labels through t_in. Special rows carry a bracketed name, and the
 * tracker functions detect them by the leading '[' so that they stay out of totals and the editor.
 * Text is trimmed and ASCII-lowered before matching, and rule order decides which label wins when
 * several would match.
 */
#include "session/properties/properties_rules.h"

#include "core/engine/tracker_urls.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace qm {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whole-text match against the list, unlike contains_any, which matches anywhere inside.
bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

TrackerRecord special_row(const std::string& label, const std::string& status, const PeerCounts& counts,
                          std::optional<std::int64_t> downloaded) {
  // name, url and raw_url all get the bracketed label, so every check that looks at the url, or at
  // the name when the url is empty, sees the leading '['.
  TrackerRecord row;
  row.name = "[" + label + "]";
  row.url = row.name;
  row.raw_url = row.name;
  row.status = status;
  row.seeds = counts.seeds;
  row.peers = counts.peers;
  row.downloaded = downloaded;
  return row;
}

// The three digits after "http" and a colon or blank, or empty.
std::string http_code(std::string_view lowered) {
  // Tries each "http" in turn: in "https" the next character is 's', so the search moves on.
  // Example: "http: 503 service unavailable" skips ": " and returns "503"; "http 40x" returns
  // empty.
  for (std::size_t at = lowered.find("http"); at != std::string_view::npos; at = lowered.find("http", at + 1)) {
    std::size_t i = at + 4;
    if (i >= lowered.size() || (lowered[i] != ':' && lowered[i] != ' ')) continue;
    while (i < lowered.size() && (lowered[i] == ':' || lowered[i] == ' ')) ++i;
    if (i + 3 <= lowered.size() && std::all_of(lowered.begin() + static_cast<std::ptrdiff_t>(i),
                                               lowered.begin() + static_cast<std::ptrdiff_t>(i + 3),
                                               [](char c) { return c >= '0' && c <= '9'; }))
      return std::string(lowered.substr(i, 3));
  }
  return {};
}

}  // namespace

bool record_is_seed(const PeerRecord& peer) {
  // A peer with up of at least 2048 and more than 1024 above down is never a seed, whatever it
  // claims: up 3000 and down 1000 give 3000 > 2024, so false. Otherwise it is a seed if it claims
  // to be one, or if its progress is at least 99.9 with up at most 1024.
  if (peer.up >= 2048 && peer.up > peer.down + 1024) return false;
  return peer.seed || (peer.progress >= 99.9 && peer.up <= 1024);
}

bool peer_is_active(const PeerRecord& peer) {
  // Any nonzero rate or outstanding request, in either direction, makes the peer active.
  return peer.down > 0 || peer.up > 0 || peer.req_out > 0 || peer.req_in > 0;
}

bool is_unknown_client(std::string_view client) {
  // Trimming and ASCII lowering come first, so " Unknown " matches, and an empty client name
  // counts as unknown.
  const std::string text = to_lower_ascii(trim(client));
  // Russian word for "unknown" compared as UTF-8, its first letter in either case.
  return one_of(text, {"", "unknown", "unknow", "n/a", "na", "-", "--", "\xe2\x80\x94",
                       "\xd0\xbd\xd0\xb5\xd0\xb8\xd0\xb7\xd0\xb2\xd0\xb5\xd1\x81\xd1\x82\xd0\xbd\xd0\xbe",
                       "\xd0\x9d\xd0\xb5\xd0\xb8\xd0\xb7\xd0\xb2\xd0\xb5\xd1\x81\xd1\x82\xd0\xbd\xd0\xbe"});
}

PeerCounts _count_connected_peers(const std::vector<PeerRecord>& peers, bool include_unknown_clients,
                                  bool active_only) {
  PeerCounts counts;
  for (const PeerRecord& p : peers) {
    if (!include_unknown_clients && is_unknown_client(p.client)) continue;
    if (active_only && !peer_is_active(p)) continue;
    (record_is_seed(p) ? counts.seeds : counts.peers) += 1;
  }
  return counts;
}

SourceCounts _source_counts_from_peers(const std::vector<PeerRecord>& peers, bool active_only) {
  SourceCounts counts;
  for (const PeerRecord& p : peers) {
    // A source of 0 adds nothing. A peer with several of the bits 2, 4 and 8 set counts in each
    // matching bucket, so the buckets can add up to more than the peers seen.
    if (p.source == 0 || (active_only && !peer_is_active(p))) continue;
    const bool seed = record_is_seed(p);
    const auto add = [seed](PeerCounts& c) { (seed ? c.seeds : c.peers) += 1; };
    if ((p.source & 2) != 0) add(counts.dht);
    if ((p.source & 4) != 0) add(counts.pex);
    if ((p.source & 8) != 0) add(counts.lsd);
  }
  return counts;
}

SwarmTotals _swarm_totals_from_trackers(const std::vector<TrackerRecord>& rows) {
  SwarmTotals totals;
  const auto take = [](std::optional<int>& best, const std::optional<std::int64_t>& value) {
    if (!value) return;
    // Keeps the largest reported value, clamped into int range, while rows without a value change
    // nothing. Example: seeds 10, none and 25 give 25; a negative count clamps to 0 and still
    // counts as reported.
    const int v = static_cast<int>(std::clamp<std::int64_t>(*value, 0, 1'000'000'000));
    if (!best || v > *best) best = v;
  };
  for (const TrackerRecord& row : rows) {
    const std::string& url = row.url.empty() ? row.name : row.url;
    // Special rows carry local counts, not tracker counts, so they are left out.
    if (url.empty() || url.front() == '[') continue;
    take(totals.seeds, row.seeds);
    take(totals.peers, row.peers);
  }
  return totals;
}

SwarmTotals _resolve_swarm_totals(const SwarmTotals& from_trackers, std::optional<int> status_seeds,
                                  std::optional<int> status_peers, const PeerCounts& connected) {
  SwarmTotals out = from_trackers;
  // Each total takes the tracker value, else the status value, and is then raised to at least the
  // connected count. Example: no tracker seeds, status 3 and connected 7 give 7; tracker 40 with
  // connected 7 gives 40.
  if (!out.seeds) out.seeds = status_seeds;
  if (!out.peers) out.peers = status_peers;
  out.seeds = std::max(out.seeds.value_or(connected.seeds), connected.seeds);
  out.peers = std::max(out.peers.value_or(connected.peers), connected.peers);
  return out;
}

std::vector<TrackerRecord> _augment_trackers_info(const std::vector<TrackerRecord>& rows, bool dht, bool pex,
                                                  bool lsd, const PeerCounts& connected, const SourceCounts& sources,
                                                  std::string_view language) {
  const auto allowed = [&](bool on) { return t_in(language, on ? "tracker_status_allowed" : "tracker_status_blocked"); };
  std::vector<TrackerRecord> out;
  out.reserve(rows.size() + 4);
  // The four special rows always come first in fixed order: connected, then LPD from the lsd
  // counts, then DHT, then PEX. Only the connected row gets a downloaded value, 0; each of the
  // others gets an allowed or blocked status from its switch.
  out.push_back(special_row(t_in(language, "tracker_special_connected"), t_in(language, "tracker_status_connected"),
                            connected, 0));
  out.push_back(special_row(t_in(language, "tracker_special_lpd"), allowed(lsd), sources.lsd, std::nullopt));
  out.push_back(special_row(t_in(language, "tracker_special_dht"), allowed(dht), sources.dht, std::nullopt));
  out.push_back(special_row(t_in(language, "tracker_special_pex"), allowed(pex), sources.pex, std::nullopt));
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

bool is_special_tracker_row(const TrackerRecord& row) {
  const std::string& url = row.url.empty() ? row.name : row.url;
  return !url.empty() && url.front() == '[';
}

TrackerKind tracker_kind(const TrackerRecord& row) {
  // An updating tracker with no message is updating, whatever its status text says.
  if (row.message.empty() && row.updating) return TrackerKind::updating;
  const std::string s = to_lower_ascii(trim(row.status));
  // Exact success words are tested first. The failure test then accepts whole words or any failure
  // phrase inside the status, so "connection refused" counts as fail.
  if (one_of(s, {"ok", "working", "alive", "verified"})) return TrackerKind::ok;
  if (one_of(s, {"fail", "error", "failed"}) ||
      contains_any(s, {"error", "failed", "fail", "timeout", "timed out", "not registered", "forbidden", "denied",
                       "unreachable", "refused", "unknown torrent"}))
    return TrackerKind::fail;
  if (one_of(s, {"updating", "update"})) return TrackerKind::updating;
  // Anything unmatched, an empty status included, is waiting.
  return TrackerKind::waiting;
}

std::string tracker_status_label(const TrackerRecord& row, std::string_view language) {
  // Special rows keep the status text they were built with.
  if (is_special_tracker_row(row)) return row.status;
  const std::string s = to_lower_ascii(trim(row.status));
  if (row.message.empty() && row.updating) return t_in(language, "tracker_status_updating");
  // Placeholder statuses read as waiting before tracker_kind is asked.
  if (one_of(s, {"pending", "wait", "waiting", "unknown", "n/a", "na", "-", ""})) return t_in(language, "status_waiting");
  switch (tracker_kind(row)) {
    case TrackerKind::ok: return t_in(language, "tracker_status_ok");
    case TrackerKind::fail: return t_in(language, "tracker_status_fail");
    case TrackerKind::updating: return t_in(language, "tracker_status_updating");
    case TrackerKind::waiting: break;
  }
  // A status that tracker_kind calls waiting but that is no placeholder word is shown as written.
  return row.status;
}

std::string tracker_detail(const TrackerRecord& row, std::string_view language) {
  // The tracker message wins over the error text. A last error other than the zero-like values is
  // appended after " | raw: ", or stands alone as "raw: …", and the result is then localized.
  std::string detail = !row.message.empty() ? row.message : row.error_text;
  const std::string last = trim(row.last_error);
  if (!last.empty() && !one_of(last, {"system:0", "0", ":0"}))
    detail = detail.empty() ? "raw: " + last : detail + " | raw: " + last;
  return _localize_tracker_detail(detail, language);
}

std::string _localize_tracker_detail(std::string_view detail, std::string_view language) {
  std::string body(detail);
  std::string raw;
  const std::string lowered_all = to_lower_ascii(detail);
  // The index found in the lowered copy is valid in detail because ASCII lowering keeps the
  // length.
  if (const auto at = lowered_all.find("| raw:"); at != std::string::npos) {
    body = trim(detail.substr(0, at));
    raw = trim(detail.substr(at + 6));
  } else if (lowered_all.rfind("raw:", 0) == 0) {
    body.clear();
    raw = trim(detail.substr(4));
  }
  body = trim(body);
  if (body.empty()) body = raw;
  std::string low = to_lower_ascii(body);
  // A bare failure word says nothing, so the raw part replaces it. Example: "error | raw: HTTP
  // 503" becomes "http 503", gives code "503", and gets the service-unavailable label.
  if (!raw.empty() && one_of(low, {"fail", "error", "failed"})) {
    body = raw;
    low = to_lower_ascii(body);
  }
  const std::string code = http_code(low);
  const auto t = [&](std::string_view key) { return t_in(language, key); };
  // Order decides the label: exact status words, then registration errors, then HTTP-style errors
  // by phrase or code, then network errors, then any HTTP code. Text that matches none is returned
  // as the body.
  if (one_of(low, {"ok", "working", "alive", "verified"})) return t("tracker_status_ok");
  if (one_of(low, {"fail", "error", "failed"})) return t("tracker_status_fail");
  if (one_of(low, {"updating", "update"})) return t("tracker_status_updating");
  if (one_of(low, {"pending", "wait", "waiting", "unknown", "n/a", "na", "-", "--"})) return t("status_waiting");
  if (contains_any(low, {"torrent not registered", "unknown torrent", "not registered", "libtorrent:173"}))
    return t("tracker_error_not_registered");
  if (contains(low, "service unavailable") || code == "503") return t("tracker_error_service_unavailable");
  if (contains_any(low, {"forbidden", "denied"}) || code == "403") return t("tracker_error_forbidden");
  if (contains_any(low, {"unauthorized", "not authorized"}) || code == "401") return t("tracker_error_unauthorized");
  if (contains(low, "not found") || code == "404") return t("tracker_error_not_found");
  if (low.rfind("system network error:", 0) == 0) {
    // The code is cut from body, not from low, so its case is kept; both have the same length, so
    // the prefix size lines up.
    const std::string rest = trim(body.substr(std::string_view("system network error:").size()));
    return rest.empty() ? t("tracker_error_system_generic") : t_in(language, "tracker_error_system_code", {{"code", rest}});
  }
  if (contains(low, "no route to tracker")) return t("tracker_error_no_route");
  if (contains_any(low, {"timed out", "timeout"})) return t("tracker_error_timeout");
  if (contains_any(low, {"connection refused", "refused by remote host"})) return t("tracker_error_refused");
  if (contains(low, "host not found")) return t("tracker_error_dns_not_found");
  if (contains(low, "host unreachable")) return t("tracker_error_unreachable");
  if (contains_any(low, {"tls/ssl error while connecting to https tracker", "ssl/tls alert handshake failure"}) ||
      (contains(low, "ssl") && contains(low, "handshake")))
    return t("tracker_error_tls");
  if (contains(low, "i/o operation aborted or canceled")) return t("tracker_error_io_aborted");
  if (!code.empty()) return t_in(language, "tracker_error_http_code", {{"code", code}});
  return body;
}

std::string tracker_count_text(const std::optional<std::int64_t>& value) {
  // A missing or negative count shows a fixed placeholder text instead of a number.
  if (!value || *value < 0) return "\xe2\x80\x94";
  return std::to_string(*value);
}

std::vector<std::string> edited_trackers(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t start = 0;
  // The <= bound lets the piece after the last separator be read; start then steps past the end
  // and the loop stops. Example: "a.com,\r\nA.com" gives pieces "a.com", "", "" and "A.com", and
  // the result is ["a.com"], with the first spelling kept.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",\n\r", start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    if (!line.empty() && seen.insert(to_lower_ascii(line)).second) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> invalid_tracker_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  // A URL is reported, in its original spelling, when the tracker normaliser turns it into empty
  // text.
  for (const std::string& url : urls)
    if (engine::normalize_tracker_url(url).empty()) out.push_back(url);
  return out;
}

std::vector<std::string> editor_urls(const std::vector<TrackerRecord>& rows) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const TrackerRecord& row : rows) {
    const std::string& url = row.url.empty() ? row.name : row.url;
    // Special rows are not editable trackers, and URLs that differ only in ASCII case keep their
    // first spelling.
    if (url.empty() || url.front() == '[') continue;
    if (seen.insert(to_lower_ascii(url)).second) out.push_back(url);
  }
  return out;
}

std::string _format_connected_total_cell(int connected, std::optional<int> total) {
  // The total is never shown below the connected count: 5 connected with a total of 3 or none
  // gives "5(5)", and 5 with 12 gives "5(12)".
  const int shown_total = std::max(total.value_or(connected), connected);
  return std::to_string(connected) + "(" + std::to_string(shown_total) + ")";
}

}  // namespace qm
