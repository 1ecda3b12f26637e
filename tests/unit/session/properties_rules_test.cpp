// The properties dialog's rules: counts and swarm estimate, the tracker
// table's states, details, groups and sort, the editor's text, the peers
// table's order, and the keyed model that updates open views in place.
#include "session/properties/keyed_rows_model.h"
#include "session/properties/properties_rules.h"
#include "session/properties/properties_tables.h"
#include "support/wait.h"

#include <QPersistentModelIndex>

#include <gtest/gtest.h>

namespace qm {
namespace {

// flags is always "0" and source defaults to 1, which counts under none of the dht, pex or lsd
// totals checked below.
PeerRecord peer(std::string ip, std::string client, bool seed, double progress, std::int64_t down, std::int64_t up,
                int source = 1) {
  PeerRecord p;
  p.ip = std::move(ip);
  p.client = std::move(client);
  p.seed = seed;
  p.progress = progress;
  p.down = down;
  p.up = up;
  p.source = source;
  p.flags = "0";
  return p;
}

// name and url both take url; raw_url falls back to url when no raw text is given, so grouping
// tests can give several endpoints one shared url.
TrackerRecord tracker(std::string url, std::string status, std::optional<std::int64_t> seeds,
                      std::optional<std::int64_t> peers, std::string raw = {}) {
  TrackerRecord r;
  r.name = url;
  r.url = url;
  r.raw_url = raw.empty() ? url : raw;
  r.status = std::move(status);
  r.seeds = seeds;
  r.peers = peers;
  return r;
}

// QStringList::value returns an empty string for a missing cell instead of failing.
QStringList column(const std::vector<KeyedRow>& rows, int c) {
  QStringList out;
  for (const KeyedRow& r : rows) out << r.cells.value(c);
  return out;
}

TEST(PropertiesRulesTest, connected_counts_and_swarm_estimate) {
  // Every client unknown: an empty table and zero counts.
  const std::vector<PeerRecord> unknown = {peer("1.1.1.1:1", "Unknown", true, 100, 5000, 0),
                                           peer("1.1.1.2:1", "", false, 10, 100, 0),
                                           peer("1.1.1.3:1", "n/a", false, 10, 100, 0)};
  // "Unknown", an empty client and "n/a" all count as unknown: no rows and zero in the summary.
  EXPECT_TRUE(peer_rows(unknown, {}, "en").empty());
  EXPECT_EQ(active_summary(unknown, "en"), "Active now: Seed: 0    Peer: 0");

  const std::vector<PeerRecord> peers = {
      peer("1:1", "A", true, 100, 5000, 0), peer("1:2", "B", false, 100, 0, 0),  // idle: not active
      peer("1:3", "C", false, 40, 0, 20000, 2 | 4), peer("1:4", "D", false, 100, 0, 10240)};  // uploaded to: peer
  // The two flag settings move the totals from one seed and two peers to two and two, so the
  // second setting counts one more connection as a seed.
  EXPECT_EQ(_count_connected_peers(peers, false, true), (PeerCounts{1, 2}));
  EXPECT_EQ(_count_connected_peers(peers, true, false), (PeerCounts{2, 2}));
  // Source is a bit set: C's 2|4 counts once under dht and once under pex, both in the peer column
  // since C is not a seed.
  const SourceCounts sources = _source_counts_from_peers(peers, true);
  EXPECT_EQ(sources.dht, (PeerCounts{0, 1}));
  EXPECT_EQ(sources.pex, (PeerCounts{0, 1}));
  EXPECT_EQ(sources.lsd, (PeerCounts{0, 0}));

  // Trackers say 120 and 80 seeds while 3 are connected: 120.
  const SwarmTotals from_trackers = _swarm_totals_from_trackers(
      {tracker("[DHT]", "Allowed", 900, 900), tracker("http://a/", "ok", 120, 4), tracker("http://b/", "ok", 80, -1)});
  // The [DHT] row's 900 is not taken as a tracker count; 120 beats the 5 from the status and the 3
  // connected.
  EXPECT_EQ(_resolve_swarm_totals(from_trackers, 5, 9, {3, 2}).seeds, 120);
  // No tracker counts; the last status had 5 seeds while 7 are connected: 7.
  const SwarmTotals none = _swarm_totals_from_trackers({tracker("http://a/", "ok", std::nullopt, std::nullopt)});
  EXPECT_EQ(_resolve_swarm_totals(none, 5, 1, {7, 0}).seeds, 7);
  // Peers resolve the same way: the status's 1 beats the 0 connected.
  EXPECT_EQ(_resolve_swarm_totals(none, 5, 1, {7, 0}).peers, 1);
  EXPECT_EQ(totals_line({120, 4}, "en"), "Total connected: Seed: 120    Peer: 4");
  // Empty totals print n/a for both counts.
  EXPECT_EQ(totals_line({}, "en"), "Total connected: Seed: n/a    Peer: n/a");
  // In both calls the text is the first argument twice, once bare and once in parentheses.
  EXPECT_EQ(_format_connected_total_cell(3, 1), "3(3)");
  EXPECT_EQ(_format_connected_total_cell(0, std::nullopt), "0(0)");
}

TEST(PropertiesRulesTest, tracker_details_in_the_users_words) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tracker request timed out | raw: system:10060", "Tracker request timed out"},
      {"raw: system:10060 timed out", "Tracker request timed out"},
      {"error | raw: HTTP 502 Bad Gateway", "HTTP error: 502"},
      {"http: 404", "Resource not found"},
      {"unknown torrent", "Torrent not registered"},
      {"System network error: 10051", "System network error: 10051"},
      {"SSL handshake went wrong", "TLS/SSL error while connecting to HTTPS tracker"},
      {"ok", "Working"},
      {"something odd", "something odd"},
  };
  // Known patterns are found anywhere in the text, before or after a "raw:" part, and map to fixed
  // wording; text with no known pattern comes back unchanged.
  for (const auto& [detail, expected] : cases) EXPECT_EQ(_localize_tracker_detail(detail, "en"), expected) << detail;
  TrackerRecord silent = tracker("udp://t/", "fail", std::nullopt, std::nullopt);
  silent.last_error = "system:10060";
  silent.message = "";
  silent.error_text = "timed out";
  // With message empty, the wording is found from last_error and error_text.
  EXPECT_EQ(tracker_detail(silent, "en"), "Tracker request timed out");
}

TEST(PropertiesRulesTest, editor_text_and_invalid_urls) {
  // Commas, blank lines and \r\n all separate entries; each is trimmed, and a later spelling that
  // differs only in case is dropped in favour of the first.
  EXPECT_EQ(edited_trackers("udp://a/announce, UDP://A/announce\n\n  http://b/x  \r\n"),
            (std::vector<std::string>{"udp://a/announce", "http://b/x"}));
  // An ftp scheme and a URL with no scheme are invalid; udp with a port and https pass.
  EXPECT_EQ(invalid_tracker_urls({"udp://a:1/announce", "ftp://x/", "nohost/announce", "https://b/"}),
            (std::vector<std::string>{"ftp://x/", "nohost/announce"}));
  EXPECT_EQ(editor_urls({tracker("[DHT]", "", 0, 0), tracker("http://A/", "ok", 1, 1), tracker("http://a/", "ok", 1, 1)}),
            (std::vector<std::string>{"http://A/"}));
}

TEST(PropertiesRulesTest, tracker_groups_expand_and_sort) {
  const std::vector<TrackerRecord> rows = {
      tracker("udp://host.example:80/announce", "fail", 3, 1, "udp://host.example:80/announce"),
      tracker("udp://host.example:80/announce", "ok", 7, 2, "udp://10.0.0.1:80/announce"),
      tracker("udp://host.example:80/announce", "updating", 5, 9, "udp://10.0.0.2:80/announce"),
      tracker("udp://host.example:80/announce", "fail", std::nullopt, 1, "udp://10.0.0.3:80/announce"),
      tracker("http://z.example/announce", "ok", 50, 0),
  };
  TrackerTableState state;
  // The four endpoints share one url, so they show as one bold group row marked "+": Working
  // because one endpoint is ok, seeds 7 as the largest of 3, 7 and 5, peers 9 as the largest of 1,
  // 2, 9 and 1.
  std::vector<KeyedRow> shown = tracker_rows(rows, state, "en");
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[0].cells[0], QStringLiteral("+ udp://host.example:80/announce"));
  EXPECT_TRUE(shown[0].bold);
  EXPECT_EQ(shown[0].cells[1], QStringLiteral("Working"));
  EXPECT_EQ(shown[0].cells[2], QStringLiteral("7"));
  EXPECT_EQ(shown[0].cells[3], QStringLiteral("9"));
  EXPECT_EQ(shown[0].tooltip,
            QStringLiteral("Merged endpoints: 4 (working: 1, failed: 2, updating: 1). Click + to expand."));
  // Expansion is keyed by the group found from the row's key.
  state.expanded.insert(*tracker_group_of(shown[0].key));
  shown = tracker_rows(rows, state, "en");
  // One group row, its four endpoints and the other tracker make 6 rows.
  ASSERT_EQ(shown.size(), 6U);
  EXPECT_EQ(shown[0].cells[0], QStringLiteral("- udp://host.example:80/announce"));
  // Endpoints follow their group in input order, indented and shown by raw_url, so row 2 is the
  // second endpoint.
  EXPECT_EQ(shown[2].cells[0], QStringLiteral("    -> udp://10.0.0.1:80/announce"));
  // Row 4 is the endpoint with no seed count, shown as an em dash.
  EXPECT_EQ(shown[4].cells[2], QStringLiteral("\u2014"));
  // Seeds: first click descending; the group moves as a whole.
  state.click(TRACKER_COL_SEEDS);
  shown = tracker_rows(rows, state, "en");
  EXPECT_EQ(shown[0].cells[0], QStringLiteral("  http://z.example/announce"));
  EXPECT_EQ(shown[1].cells[0], QStringLiteral("- udp://host.example:80/announce"));
  // A second click on the same column sorts ascending, so z with 50 seeds moves to the end.
  state.click(TRACKER_COL_SEEDS);
  EXPECT_EQ(tracker_rows(rows, state, "en").back().cells[0], QStringLiteral("  http://z.example/announce"));
  // The stable set hides trackers that were not there at opening; special rows stay.
  state = {};
  // Only z is in the stable set, so the host.example group, though present, is hidden.
  state.stable = {"http://z.example/announce"};
  // With the first flag true and the next two false, DHT shows Allowed while local peer discovery
  // and peer exchange show Blocked.
  const auto special = _augment_trackers_info(rows, true, false, false, {1, 2}, {}, "en");
  // The four special rows lead in fixed order and stay though none is in the stable set.
  EXPECT_EQ(column(tracker_rows(special, state, "en"), 0),
            (QStringList{"  [Connected now]", "  [Local peer discovery]", "  [DHT]", "  [Peer exchange]",
                         "  http://z.example/announce"}));
  EXPECT_EQ(column(tracker_rows(special, state, "en"), 1),
            (QStringList{"Connected", "Blocked", "Allowed", "Blocked", "Working"}));
}

TEST(PropertiesRulesTest, peers_sort_by_client_with_this_program_first) {
  const std::vector<PeerRecord> peers = {
      peer("1:1", "qBittorrent/4.5.2", false, 10, 1, 0), peer("1:2", "Quillmere 0.1.5", true, 100, 1, 0),
      peer("1:3", "aria2/1.36.0", false, 10, 1, 0), peer("1:4", "Quillmere 0.1.4", false, 50, 1, 0),
      peer("1:5", "Unknown", false, 10, 1, 0)};
  // A default PeerSort keeps input order, and the "Unknown" client is left out.
  PeerSort sort;
  EXPECT_EQ(column(peer_rows(peers, sort, "en"), PEER_COL_CLIENT),
            (QStringList{"qBittorrent/4.5.2", "Quillmere 0.1.5", "aria2/1.36.0", "Quillmere 0.1.4"}));
  // After one click, clients named after this program lead and the others follow ascending by
  // name; after a second click they still lead in the same order while the others turn descending.
  sort.click();
  EXPECT_EQ(column(peer_rows(peers, sort, "en"), PEER_COL_CLIENT),
            (QStringList{"Quillmere 0.1.5", "Quillmere 0.1.4", "aria2/1.36.0", "qBittorrent/4.5.2"}));
  sort.click();
  EXPECT_EQ(column(peer_rows(peers, sort, "en"), PEER_COL_CLIENT),
            (QStringList{"Quillmere 0.1.5", "Quillmere 0.1.4", "qBittorrent/4.5.2", "aria2/1.36.0"}));
  // With "ru" the text cells change language; row 1 is the seed, checked against its localized
  // kind word given as UTF-8 bytes.
  const std::vector<KeyedRow> rows = peer_rows(peers, {}, "ru");
  EXPECT_EQ(rows[1].cells[PEER_COL_KIND], QString::fromUtf8("\xd0\xa1\xd0\xb8\xd0\xb4"));
  // Progress 50 prints with one decimal place.
  EXPECT_EQ(rows[3].cells[PEER_COL_PROGRESS], QStringLiteral("50.0%"));
  // The IP cell carries two leading spaces.
  EXPECT_EQ(rows[0].cells[PEER_COL_IP], QStringLiteral("  1:1"));
}

// A view over the model keeps its place: no reset, removed and inserted
// rows announced, a persistent index (selection, editor, current row)
// follows its row through a reorder.
TEST(PropertiesRulesTest, keyed_model_updates_rows_in_place) {
  test::ensure_core_application();
  // Each row has a key, a text cell and a constant "x" in column 1, so an index held in column 1
  // tracks only the row's position.
  const auto row = [](const char* key, const char* text) {
    KeyedRow r;
    r.key = QString::fromLatin1(key);
    r.cells = {QString::fromLatin1(text), QStringLiteral("x")};
    return r;
  };
  KeyedRowsModel model({QStringLiteral("a"), QStringLiteral("b")});
  model.update({row("p", "1"), row("q", "2"), row("r", "3"), row("s", "4")});
  // Held on "r" at row 2, column 1.
  const QPersistentModelIndex held(model.index(2, 1));  // "r"
  struct Counts {
    int resets = 0, changed = 0, removed = 0, inserted = 0, layouts = 0;
  } n;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++n.resets; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++n.changed; });
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++n.removed; });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++n.inserted; });
  QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++n.layouts; });

  // Unchanged rows: nothing at all.
  model.update({row("p", "1"), row("q", "2"), row("r", "3"), row("s", "4")});
  // An identical list emits no change, removal, insertion or layout signal.
  EXPECT_EQ(n.changed + n.removed + n.inserted + n.layouts, 0);

  // q goes, r changes, t arrives, and r moves in front of p.
  model.update({row("r", "3*"), row("p", "1"), row("t", "5"), row("s", "4")});
  // Removing q, inserting t, moving r and changing r's text arrive as one signal each, with no
  // reset.
  EXPECT_EQ(n.resets, 0);
  EXPECT_EQ(n.removed, 1);
  EXPECT_EQ(n.inserted, 1);
  EXPECT_EQ(n.layouts, 1);
  EXPECT_EQ(n.changed, 1);
  ASSERT_TRUE(held.isValid());
  // The held index followed r from row 2 to row 0 through the layout change.
  EXPECT_EQ(held.row(), 0);
  EXPECT_EQ(held.column(), 1);
  EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("3*"));
  QStringList keys;
  for (int r = 0; r < model.rowCount(); ++r) keys << model.index(r, 0).data(KeyedRowsModel::KeyRole).toString();
  EXPECT_EQ(keys, (QStringList{"r", "p", "t", "s"}));
  // An empty list removes every row, which invalidates the held index.
  model.update({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(held.isValid());
}

TEST(PropertiesRulesTest, piece_cells_bin_runs_of_pieces) {
  std::vector<PieceRecord> pieces;
  // The second field is i % 3 and the third is true for pieces 0 to 4.
  for (int i = 0; i < 10; ++i) pieces.push_back({i, i % 3, i < 5});
  // Ten pieces in four cells give runs of three, the last run holding the one piece left.
  const auto cells = piece_cells(pieces, 4);
  ASSERT_EQ(cells.size(), 4U);  // runs of 3: 3 + 3 + 3 + 1
  // Cell 1 covers pieces 3, 4 and 5: it starts at 3, holds 3, two of the three are had, and 0 is
  // the lowest of their second fields 0, 1 and 2.
  EXPECT_EQ(cells[1], (PieceCell{3, 3, 2.0 / 3.0, 0}));
  EXPECT_EQ(cells[3].count, 1);
  // Asking for more cells than pieces gives one cell per piece, not 100.
  EXPECT_EQ(piece_cells(pieces, 100).size(), 10U);
  // Pieces 0 to 4 are had; of the missing 5 to 9, pieces 6 and 9 have 0 under i % 3, giving 2.
  EXPECT_EQ(pieces_summary(pieces, "en"), "Have 5 of 10 pieces; 2 not available from any connected peer");
}

}  // namespace
}  // namespace qm
