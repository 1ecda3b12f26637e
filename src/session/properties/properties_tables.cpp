/*
 * Turns the properties payload into the dialog's table rows: keyed rows with cells, optional sort
 * values and tooltips, plus header lists and summary lines in the user's language. Peer rows drop
 * unknown clients; when sorting, clients matching a fixed name go first and the rest are ordered
 * by client name. Tracker rows group records by lowercase URL, keep each special row alone, sort
 * groups by TrackerTableState's column and direction, and give a multi-endpoint group a bold
 * parent with expandable children. Piece cells bin the piece list into at most a given number of
 * cells for the map.
 */
#include "session/properties/properties_tables.h"

#include "session/properties/properties_source.h"
#include "utils/format.h"
#include "utils/i18n.h"
#include "utils/text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

namespace qm {

namespace {

constexpr const char* DASH = "\xe2\x80\x94";
// Flag bits of the engine library's peer record, as it writes them.
constexpr unsigned long long FLAG_OUTGOING = 1ULL << 5;
constexpr unsigned long long FLAG_SNUBBED = 1ULL << 12;
constexpr unsigned long long FLAG_UPLOAD_ONLY = 1ULL << 13;
constexpr unsigned long long FLAG_UTP = 1ULL << 17;
constexpr unsigned long long FLAG_RC4 = 1ULL << 19;
constexpr unsigned long long FLAG_PLAINTEXT_ENCRYPTED = 1ULL << 20;

QString q(const std::string& text) { return qs(text); }

// One decimal and a percent sign on a value already in percent, e.g. 42.36 gives "42.4%".
std::string percent_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
  return buffer;
}

// Rows without a URL are keyed by their name, lowercased ASCII.
std::string lower_url(const TrackerRecord& row) { return to_lower_ascii(row.url.empty() ? row.name : row.url); }

// The engine's state name in the list's words.
std::string state_text(const TorrentStatus& s, std::string_view language) {
  // Checks run in priority order: an error beats checking, checking beats paused, paused beats
  // seeding or downloading; any other state reads as waiting.
  if (!s.error.empty()) return t_in(language, "status_error", {{"reason", s.error}});
  if (s.checking) return t_in(language, "status_checking");
  if (s.paused) return t_in(language, "status_paused");
  if (s.is_seed || s.state == "seeding" || s.state == "finished") return t_in(language, "status_seeding");
  if (s.state == "downloading" || s.state == "downloading_metadata") return t_in(language, "status_downloading");
  return t_in(language, "status_waiting");
}

// Unknown or negative counts become -1 so they sort below a real zero.
std::int64_t count_sort(const std::optional<std::int64_t>& value) { return value && *value >= 0 ? *value : -1; }

}  // namespace

QStringList peer_headers(std::string_view language) {
  return {q(t_in(language, "header_ip")),      q(t_in(language, "header_client")),
          q(t_in(language, "peer_kind")),      q(t_in(language, "peer_progress")),
          q(t_in(language, "header_down")),    q(t_in(language, "header_up")),
          q(t_in(language, "prop_requests")),  q(t_in(language, "prop_flags"))};
}

std::string peer_flag_letters(const PeerRecord& peer) {
  unsigned long long bits = 0;
  try {
    // flags holds a decimal number as text; unreadable text gives no bits, so the letters come out
    // as "I" alone.
    bits = std::stoull(peer.flags);
  } catch (...) {
    bits = 0;
  }
  std::string letters;
  if ((bits & FLAG_OUTGOING) == 0) letters += 'I';
  if ((bits & (FLAG_RC4 | FLAG_PLAINTEXT_ENCRYPTED)) != 0) letters += 'E';
  if ((bits & FLAG_UTP) != 0) letters += 'P';
  if ((bits & FLAG_SNUBBED) != 0) letters += 'S';
  if ((bits & FLAG_UPLOAD_ONLY) != 0) letters += 'U';
  return letters;
}

std::vector<KeyedRow> peer_rows(const std::vector<PeerRecord>& peers, const PeerSort& sort,
                                std::string_view language) {
  std::vector<const PeerRecord*> own;
  std::vector<std::pair<const PeerRecord*, std::size_t>> others;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const PeerRecord& p = peers[i];
    // Unknown clients are never listed, as the connected counts also leave them out.
    if (is_unknown_client(p.client)) continue;
    // Only while sorting do matching clients go to their own list, shown above the sorted rest in
    // input order; without sorting every peer keeps its input order.
    if (sort.active && to_lower_ascii(p.client).find("quillmere") != std::string::npos) {
      own.push_back(&p);
    } else {
      others.emplace_back(&p, i);
    }
  }
  if (sort.active) {
    // Equal lowercase names fall back to the input index, so the reverse for descending also
    // reverses peers with the same client.
    std::stable_sort(others.begin(), others.end(), [](const auto& a, const auto& b) {
      const std::string ka = to_lower_ascii(a.first->client);
      const std::string kb = to_lower_ascii(b.first->client);
      return ka != kb ? ka < kb : a.second < b.second;
    });
    if (!sort.ascending) std::reverse(others.begin(), others.end());
  }
  std::vector<KeyedRow> rows;
  rows.reserve(own.size() + others.size());
  const auto add = [&](const PeerRecord& p) {
    const bool seed = record_is_seed(p);
    // A seed reporting under 99.9 shows 100 % so it never looks incomplete; non-seeds keep their
    // value.
    const double progress = seed && p.progress < 99.9 ? 100.0 : p.progress;
    KeyedRow row;
    row.key = q(p.ip.empty() ? p.client : p.ip);
    // The leading spaces indent the IP cell; requests read outgoing|incoming.
    row.cells = {q("  " + p.ip),
                 q(p.client),
                 q(t_in(language, seed ? "peer_seed" : "peer_peer")),
                 q(percent_text(progress)),
                 q(format_rate(static_cast<double>(p.down), language)),
                 q(format_rate(static_cast<double>(p.up), language)),
                 q(std::to_string(p.req_out) + "|" + std::to_string(p.req_in)),
                 q(peer_flag_letters(p))};
    rows.push_back(std::move(row));
  };
  for (const PeerRecord* p : own) add(*p);
  for (const auto& [p, index] : others) add(*p);
  return rows;
}

std::string active_summary(const std::vector<PeerRecord>& peers, std::string_view language) {
  const PeerCounts counts = _count_connected_peers(peers, false, true);
  return t_in(language, "prop_active_now",
              {{"seeds", std::to_string(counts.seeds)}, {"peers", std::to_string(counts.peers)}});
}

std::string totals_line(const SwarmTotals& swarm, std::string_view language) {
  // Russian shows the dash for a missing total, every other language "n/a".
  const std::string none = language == "ru" ? DASH : "n/a";
  return t_in(language, "prop_total_connected",
              {{"seeds", swarm.seeds ? std::to_string(*swarm.seeds) : none},
               {"peers", swarm.peers ? std::to_string(*swarm.peers) : none}});
}

void TrackerTableState::click(int column) {
  // Clicking the current column flips the order; a new column starts descending for seeds, peers
  // and downloaded, so the largest counts come first, and ascending for the others.
  if (column == sort_column) {
    descending = !descending;
  } else {
    sort_column = column;
    descending = column == TRACKER_COL_SEEDS || column == TRACKER_COL_PEERS || column == TRACKER_COL_DOWNLOADED;
  }
}

QStringList tracker_headers(std::string_view language) {
  return {q(t_in(language, "tracker_col_name")), q(t_in(language, "tracker_col_status")),
          q(t_in(language, "tracker_col_seeds")), q(t_in(language, "tracker_col_peers")),
          q(t_in(language, "tracker_col_downloaded"))};
}

std::optional<std::string> tracker_group_of(const QString& key) {
  // Only group parent rows carry this prefix; the rest after its six characters is the group's
  // lowercase URL.
  if (!key.startsWith(QStringLiteral("group:"))) return std::nullopt;
  return u8(key.mid(6));
}

std::vector<KeyedRow> tracker_rows(const std::vector<TrackerRecord>& rows, const TrackerTableState& state,
                                   std::string_view language) {
  // Groups in first-seen order; each special row stands alone.
  struct Group {
    std::string url;
    std::string lower;
    std::vector<const TrackerRecord*> members;
    bool special = false;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (const TrackerRecord& row : rows) {
    const bool special = is_special_tracker_row(row);
    const std::string lower = lower_url(row);
    // A non-empty stable set acts as a list of allowed lowercase URLs; other ordinary rows are
    // skipped, while special rows always pass.
    if (!special && !state.stable.empty() && state.stable.count(lower) == 0) continue;
    if (!special) {
      // Records with the same lowercase URL join the first group with that key; special rows never
      // enter the index, so two of them never merge.
      if (const auto it = index.find(lower); it != index.end()) {
        groups[it->second].members.push_back(&row);
        continue;
      }
      index[lower] = groups.size();
    }
    groups.push_back(Group{row.url.empty() ? row.name : row.url, lower, {&row}, special});
  }
  // A group's state is its best member: any ok wins, then updating, then waiting, else fail; e.g.
  // one failing and one updating endpoint give updating.
  const auto kind_of = [](const Group& g) {
    bool ok = false, upd = false, wait = false;
    for (const TrackerRecord* m : g.members) {
      const TrackerKind k = tracker_kind(*m);
      ok |= k == TrackerKind::ok;
      upd |= k == TrackerKind::updating;
      wait |= k == TrackerKind::waiting;
    }
    return ok ? TrackerKind::ok : upd ? TrackerKind::updating : wait ? TrackerKind::waiting : TrackerKind::fail;
  };
  // The largest non-negative value of the field among the members, nothing when none reports one.
  const auto max_count = [](const Group& g, auto field) {
    std::optional<std::int64_t> best;
    for (const TrackerRecord* m : g.members) {
      const auto v = (*m).*field;
      if (v && *v >= 0 && (!best || *v > *best)) best = v;
    }
    return best;
  };
  // A negative sort_column keeps first-seen order; the stable sort keeps that order among equal
  // keys.
  if (state.sort_column >= 0) {
    const auto key_less = [&](const Group& a, const Group& b) {
      switch (state.sort_column) {
        case TRACKER_COL_URL: return a.lower < b.lower;
        // Status sorts by the enum's numbers, fail 0 up to ok 3.
        case TRACKER_COL_STATUS: return static_cast<int>(kind_of(a)) < static_cast<int>(kind_of(b));
        case TRACKER_COL_SEEDS: return count_sort(max_count(a, &TrackerRecord::seeds)) < count_sort(max_count(b, &TrackerRecord::seeds));
        case TRACKER_COL_PEERS: return count_sort(max_count(a, &TrackerRecord::peers)) < count_sort(max_count(b, &TrackerRecord::peers));
        default: return count_sort(max_count(a, &TrackerRecord::downloaded)) < count_sort(max_count(b, &TrackerRecord::downloaded));
      }
    };
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
      // Descending swaps the arguments instead of reversing the result, so equal groups keep
      // first-seen order in both directions.
      return state.descending ? key_less(b, a) : key_less(a, b);
    });
  }
  std::vector<KeyedRow> out;
  const auto row_cells = [&](const std::string& url, const TrackerRecord& r, std::string status) {
    KeyedRow row;
    row.cells = {q(url), q(status), q(tracker_count_text(r.seeds)), q(tracker_count_text(r.peers)),
                 q(tracker_count_text(r.downloaded))};
    row.tooltip = q(tracker_detail(r, language));
    row.tooltip_columns = {TRACKER_COL_STATUS};
    return row;
  };
  for (const Group& g : groups) {
    // A group of one is a plain row keyed "special:" or "url:" plus its lowercase URL, with no +/-
    // marker.
    if (g.members.size() == 1) {
      const TrackerRecord& r = *g.members.front();
      KeyedRow row = row_cells("  " + g.url, r, tracker_status_label(r, language));
      row.key = q((g.special ? "special:" : "url:") + g.lower);
      out.push_back(std::move(row));
      continue;
    }
    const bool open = state.expanded.count(g.lower) != 0;
    TrackerRecord merged;
    // The parent shows each field's maximum, e.g. members with seeds 3 and 7 and peers 10 and
    // unknown show 7 and 10.
    merged.seeds = max_count(g, &TrackerRecord::seeds);
    merged.peers = max_count(g, &TrackerRecord::peers);
    merged.downloaded = max_count(g, &TrackerRecord::downloaded);
    // Waiting members get no count of their own, so ok, fail and upd can add up to less than n.
    int ok = 0, fail = 0, upd = 0;
    for (const TrackerRecord* m : g.members) {
      const TrackerKind k = tracker_kind(*m);
      ok += k == TrackerKind::ok;
      fail += k == TrackerKind::fail;
      upd += k == TrackerKind::updating;
    }
    const TrackerKind kind = kind_of(g);
    const char* status_key = kind == TrackerKind::ok ? "tracker_status_ok"
                             : kind == TrackerKind::updating ? "tracker_status_updating"
                             : kind == TrackerKind::waiting ? "status_waiting"
                                                            : "tracker_status_fail";
    KeyedRow parent = row_cells((open ? "- " : "+ ") + g.url, merged, t_in(language, status_key));
    parent.key = q("group:" + g.lower);
    parent.bold = true;
    parent.tooltip = q(t_in(language, "prop_merged_endpoints",
                            {{"n", std::to_string(g.members.size())}, {"ok", std::to_string(ok)},
                             {"fail", std::to_string(fail)}, {"upd", std::to_string(upd)}}));
    parent.tooltip_columns.clear();
    out.push_back(std::move(parent));
    if (!open) continue;
    for (const TrackerRecord* m : g.members) {
      // Children show the raw URL, else the name, else the URL, and are keyed by it under the
      // group's URL so endpoints of one group get distinct keys.
      const std::string raw = !m->raw_url.empty() ? m->raw_url : !m->name.empty() ? m->name : m->url;
      KeyedRow child = row_cells("    -> " + raw, *m, tracker_status_label(*m, language));
      child.key = q("member:" + g.lower + "|" + to_lower_ascii(raw));
      out.push_back(std::move(child));
    }
  }
  return out;
}

QStringList general_headers(std::string_view language) {
  return {q(t_in(language, "prop_field")), q(t_in(language, "prop_value"))};
}

std::vector<KeyedRow> general_rows(const PropertiesPayload& payload, const std::string& info_hash,
                                   std::string_view language) {
  std::vector<std::pair<std::string, std::string>> facts;
  const auto add = [&](const char* key, std::string value) { facts.emplace_back(key, std::move(value)); };
  if (payload.status) {
    const TorrentStatus& s = *payload.status;
    add("header_name", s.name);
    add("header_size", format_bytes(static_cast<double>(s.total_size)));
    add("header_progress", percent_text(std::clamp(s.progress, 0.0, 1.0) * 100.0));
    add("header_state", state_text(s, language));
    add("header_down", format_rate(static_cast<double>(s.download_rate), language));
    add("header_up", format_rate(static_cast<double>(s.upload_rate), language));
    add("prop_downloaded_total", format_bytes(static_cast<double>(s.total_payload_download)));
    add("header_uploaded_total", format_bytes(static_cast<double>(s.total_uploaded)));
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", s.ratio);
    add("prop_ratio", ratio);
    // A negative ETA is treated as unknown and passed on as empty.
    add("header_eta", format_eta(s.eta_seconds >= 0 ? std::optional<double>(static_cast<double>(s.eta_seconds))
                                                    : std::nullopt,
                                 language));
  }
  add("header_seeds", _format_connected_total_cell(payload.connected.seeds, payload.swarm.seeds));
  add("prop_peers", _format_connected_total_cell(payload.connected.peers, payload.swarm.peers));
  add("prop_pieces", std::to_string(payload.pieces.size()));
  add("prop_info_hash", info_hash);
  const auto on_off = [&](bool on) { return t_in(language, on ? "settings_import_toggle_on" : "settings_import_toggle_off"); };
  add("tracker_special_dht", on_off(payload.dht));
  add("tracker_special_pex", on_off(payload.pex));
  add("tracker_special_lpd", on_off(payload.lsd));
  std::vector<KeyedRow> rows;
  for (const auto& [key, value] : facts) {
    KeyedRow row;
    row.key = q(key);
    row.cells = {q(t_in(language, key)), q(value)};
    rows.push_back(std::move(row));
  }
  return rows;
}

QStringList file_headers(std::string_view language) {
  return {q(t_in(language, "header_path")), q(t_in(language, "header_size")), q(t_in(language, "prop_priority"))};
}

std::vector<KeyedRow> file_rows(const std::vector<FileRecord>& files, std::string_view language) {
  std::vector<KeyedRow> rows;
  rows.reserve(files.size());
  for (const FileRecord& f : files) {
    KeyedRow row;
    row.key = QString::number(f.index);
    // Priority 0 or below reads as skip, 6 and above as high, anything between as normal.
    const char* priority = f.priority <= 0 ? "prop_priority_skip" : f.priority >= 6 ? "prop_priority_high"
                                                                                    : "prop_priority_normal";
    row.cells = {q(f.path), q(format_bytes(static_cast<double>(f.size))), q(t_in(language, priority))};
    // Size and priority sort by their numbers, not by the formatted text.
    row.sort = {q(f.path), QVariant::fromValue<qlonglong>(f.size), f.priority};
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<PieceCell> piece_cells(const std::vector<PieceRecord>& pieces, int max_cells) {
  std::vector<PieceCell> cells;
  if (pieces.empty() || max_cells <= 0) return cells;
  const int n = static_cast<int>(pieces.size());
  // Ceiling division: 1000 pieces over 300 cells give 4 per cell and only 250 cells, so the count
  // can fall well short of max_cells.
  const int per_cell = (n + max_cells - 1) / max_cells;
  for (int first = 0; first < n; first += per_cell) {
    PieceCell cell;
    cell.first = first;
    // The last cell takes what remains, e.g. 10 pieces at 4 per cell end with a cell of 2.
    cell.count = std::min(per_cell, n - first);
    int have = 0;
    // Availability is the cell's minimum, starting from its first piece, so one rare piece marks
    // the whole cell.
    cell.availability = pieces[static_cast<std::size_t>(first)].availability;
    for (int i = first; i < first + cell.count; ++i) {
      const PieceRecord& p = pieces[static_cast<std::size_t>(i)];
      have += p.have ? 1 : 0;
      cell.availability = std::min(cell.availability, p.availability);
    }
    // The fraction of the cell's pieces held, from 0 to 1.
    cell.have = static_cast<double>(have) / cell.count;
    cells.push_back(cell);
  }
  return cells;
}

std::string pieces_summary(const std::vector<PieceRecord>& pieces, std::string_view language) {
  int have = 0;
  int missing = 0;
  for (const PieceRecord& p : pieces) {
    have += p.have ? 1 : 0;
    // Missing counts pieces that are neither held nor available from any peer.
    missing += !p.have && p.availability == 0 ? 1 : 0;
  }
  return t_in(language, "prop_pieces_summary",
              {{"have", std::to_string(have)}, {"total", std::to_string(pieces.size())},
               {"missing", std::to_string(missing)}});
}

}  // namespace qm
