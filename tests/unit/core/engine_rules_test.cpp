// Plain engine rules driven by tables: info hashes, settings translation,
// status derivation, checking progress, content rename.
#include "core/engine/config_values.h"
#include "core/engine/content_rename.h"
#include "core/engine/info_hash.h"
#include "core/engine/session_settings_plan.h"
#include "core/engine/status_derivation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <variant>

namespace qm::engine {
namespace {

// Hex form of one info hash; every accepted form below must normalise to this exact lower-case
// text.
const std::string HEX = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
const std::string BASE32 = "YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK";  // the same 20 bytes

// Surrounding blanks are trimmed, upper-case hex is lowered and base32 in either case is decoded
// to hex. A wrong length, a non-hex or non-base32 character, or empty input gives "".
TEST(InfoHashTest, forms_normalise_to_lower_case_hex) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {HEX, HEX},
      {"  C12FE1C06BBA254A9DC9F519B335AA7C1367A88A ", HEX},
      {BASE32, HEX},
      {"yex6dqdlxisuvhoj6um3gnnkpqjwpkek", HEX},
      {"c12fe1c06bba254a9dc9f519b335aa7c1367a88", ""},    // 39 characters
      {"g12fe1c06bba254a9dc9f519b335aa7c1367a88a", ""},   // not hex
      {"YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKE1", ""},           // 1 is not base32
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_info_hash(c.input), c.expected) << c.input;
}

// The xt prefix is matched without regard to case, percent-encoded colons are decoded, and an
// unusable first xt is skipped in favour of a later valid one. No xt, or text that is not a magnet
// link, gives "".
TEST(InfoHashTest, magnet_base32_and_hex_give_the_same_hash) {
  EXPECT_EQ(extract_info_hash_from_magnet("magnet:?xt=urn:btih:" + BASE32 + "&dn=x"), HEX);
  EXPECT_EQ(extract_info_hash_from_magnet("magnet:?dn=x&xt=URN:BTIH:" + HEX), HEX);
  EXPECT_EQ(extract_info_hash_from_magnet("magnet:?xt=urn:btih:bad&xt=urn:btih:" + HEX), HEX);
  EXPECT_EQ(extract_info_hash_from_magnet("magnet:?xt=urn%3Abtih%3A" + HEX), HEX);
  EXPECT_EQ(extract_info_hash_from_magnet("magnet:?dn=nothing"), "");
  EXPECT_EQ(extract_info_hash_from_magnet("not a link"), "");
}

// Booleans, numbers (nonzero is true) and words read with trimming and any case, and empty text
// reads false. Unknown words, arrays and null fall back.
TEST(ConfigValuesTest, truth_values_are_read_tolerantly) {
  const struct {
    Json value;
    std::optional<bool> expected;  // nothing: the caller's fallback
  } cases[] = {
      {true, true},     {0, false},      {2, true},          {" Yes ", true}, {"enabled", true}, {"OFF", false},
      {"", false},      {"maybe", std::nullopt}, {Json::array(), std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each row runs with both fallbacks, so a row that ignores the fallback must give the same
    // answer twice.
    for (const bool fallback : {false, true}) {
      EXPECT_EQ(read_config_flag({{"flag", c.value}}, "flag", fallback), c.expected.value_or(fallback))
          << c.value.dump();
    }
  }
  // Unlike read_config_flag, an unknown word and null both read as on here; only a recognised
  // "off" word such as "no" turns it off.
  EXPECT_TRUE(read_security_switch(Json("whatever")));
  EXPECT_FALSE(read_security_switch(Json("no")));
  EXPECT_TRUE(read_security_switch(Json()));
  // Dotted keys walk into nested objects, and numeric text "1080" parses as 1080. Non-numeric text
  // or a missing step gives the fallback.
  const Json config = {{"network", {{"proxy", {{"port", "1080"}}}}}, {"cache_size_mb", "junk"}};
  EXPECT_EQ(read_config_int(config, "network.proxy.port", 0), 1080);
  EXPECT_EQ(read_config_int(config, "cache_size_mb", 7), 7);
  EXPECT_EQ(read_config_int(config, "network.missing.key", 3), 3);
}

// The engine's readers used to keep copies of the reading rules; now they
// read as every other reader does. Each row is a value the old copies read
// differently, and what it reads as now.
TEST(ConfigValuesTest, values_read_as_the_key_table_says) {
  // Whole numbers: null counts as 0, as at load (was: the fallback).
  EXPECT_EQ(read_config_int({{"limit", nullptr}}, "limit", 7), 0);
  // Texts: only a text is a text (was: a number written out).
  EXPECT_EQ(read_config_text({{"save_path", 5}}, "save_path", "fallback"), "fallback");

  // Each row is planned with empty network facts and its setting looked up by name. Connections 5
  // rises to 10 and 6000 falls to 5000, and active_downloads 2000 falls to 500.
  const struct {
    const char* config;
    const char* setting;
    SettingValue expected;
  } rows[] = {
      // Session limits: the key's range (was 1 to 1000000 as stored).
      {R"({"connections_limit":5})", "connections_limit", 10},
      {R"({"connections_limit":6000})", "connections_limit", 5000},
      {R"({"active_downloads":2000})", "active_downloads", 500},
      // Encryption that is not a text: the default "require", forced (was
      // the number written out, which enabled it).
      {R"({"encryption":5})", "out_enc_policy", 0},
      // A missing user agent: the key's default (was left to the library).
      {R"({})", "user_agent", std::string("Quillmere/0.1.5")},
  };
  for (const auto& row : rows) {
    const SessionPlan plan = plan_session_settings(parse_json(row.config), {});
    const auto found = std::find_if(plan.settings.begin(), plan.settings.end(),
                                    [&](const NamedSetting& s) { return s.name == row.setting; });
    // A missing setting records a failure and moves on, so the remaining rows are still checked.
    if (found == plan.settings.end()) {
      ADD_FAILURE() << "no " << row.setting << " for " << row.config;
      continue;
    }
    EXPECT_EQ(found->value, row.expected) << row.config;
  }

  // A mixed-mode algorithm the table does not know is reported as the one
  // applied (was the unknown word).
  const SessionPlan unknown = plan_session_settings({{"network", {{"mixed_mode_algorithm", "Fastest"}}}}, {});
  EXPECT_EQ(unknown.mixed_mode, "prefer_tcp");
  // The search pattern has spaces on both sides, so it must match a whole field of the diagnostic
  // line, not a longer word.
  EXPECT_NE(init_diagnostic_line(unknown).find(" mixed_mode=prefer_tcp "), std::string::npos);
  // A version that is not a text: the engine's fallback 0.1.4 (was the
  // number's digits).
  EXPECT_EQ(peer_id_template(configured_version({{"app_version", 1}})), "-ZJ0140-xxxxxxxxxxxx");
}

// --- settings -------------------------------------------------------------

const NamedSetting* setting(const SessionPlan& plan, const std::string& name) {
  // Linear search that returns the first setting with that name, or null; tests use the null to
  // assert that a setting was left out.
  for (const NamedSetting& s : plan.settings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

template <typename T>
T value_of(const SessionPlan& plan, const std::string& name) {
  const NamedSetting* s = setting(plan, name);
  // A missing setting or one holding another alternative records a failure and returns T{}, so
  // std::get never throws inside a test.
  if (s == nullptr || !std::holds_alternative<T>(s->value)) {
    ADD_FAILURE() << "no setting " << name;
    return T{};
  }
  return std::get<T>(s->value);
}

TEST(SessionPlanTest, specific_listen_host_is_kept_and_leads_outgoing_after_primary_address) {
  const Json config = {{"listen_interfaces", "192.168.1.5:7000"}};
  // The primary address leads the outgoing list, followed by the specific listen host. When both
  // are the same address it appears once.
  const SessionPlan plan = plan_session_settings(config, {true, std::string("10.0.0.9")});
  EXPECT_EQ(plan.listen_interfaces, "192.168.1.5:7000");
  EXPECT_EQ(plan.outgoing_interfaces, "10.0.0.9,192.168.1.5");
  const SessionPlan same = plan_session_settings(config, {true, std::string("192.168.1.5")});
  EXPECT_EQ(same.outgoing_interfaces, "192.168.1.5");
}

TEST(SessionPlanTest, wildcard_listen_without_ipv6_route_is_ipv4_only) {
  const Json config = {{"listen_interfaces", "0.0.0.0:7000"}};
  // Without an IPv6 route the plan is IPv4-only, enable_ipv6 is false and no outgoing_interfaces
  // setting is emitted at all.
  const SessionPlan v4 = plan_session_settings(config, {false, std::nullopt});
  EXPECT_TRUE(v4.ipv4_only);
  EXPECT_EQ(v4.listen_interfaces, "0.0.0.0:7000");
  EXPECT_FALSE(value_of<bool>(v4, "enable_ipv6"));
  EXPECT_EQ(setting(v4, "outgoing_interfaces"), nullptr);

  const SessionPlan dual = plan_session_settings(config, {true, std::nullopt});
  // With a route the IPv4 wildcard gains an IPv6 twin on the same port.
  EXPECT_EQ(dual.listen_interfaces, "0.0.0.0:7000,[::]:7000");
  // force_ipv4_trackers "yes" turns an IPv6-only wildcard into the IPv4 wildcard, even though an
  // IPv6 route exists.
  const SessionPlan forced =
      plan_session_settings({{"listen_interfaces", "[::]:7000"}, {"network", {{"force_ipv4_trackers", "yes"}}}},
                            {true, std::nullopt});
  EXPECT_EQ(forced.listen_interfaces, "0.0.0.0:7000");
}

TEST(SessionPlanTest, listen_port_and_outgoing_rules) {
  EXPECT_EQ(configured_listen_port("0.0.0.0:51413"), 51413);
  // A port above 65535, or text with no port at all, falls back to 6881.
  EXPECT_EQ(configured_listen_port("0.0.0.0:99999"), 6881);
  EXPECT_EQ(configured_listen_port("garbage"), 6881);
  // With two interfaces listed, this list yields 7002, the second entry's port.
  EXPECT_EQ(configured_listen_port("[::1]:7001,127.0.0.1:7002"), 7002);
  // Loopback hosts never become outgoing interfaces; IPv4-only keeps dotted quads.
  EXPECT_EQ(runtime_outgoing_interfaces("127.0.0.1:7000", std::nullopt, true), "");
  EXPECT_EQ(runtime_outgoing_interfaces("[fe80::1]:7000,10.1.1.1:7000", std::nullopt, true), "10.1.1.1");
  EXPECT_EQ(runtime_outgoing_interfaces("[fe80::1]:7000,10.1.1.1:7000", std::nullopt, false), "fe80::1,10.1.1.1");
}

TEST(SessionPlanTest, cache_size_encryption_transport_and_mixed_mode) {
  const struct {
    Json mib;
    int blocks;
  } caches[] = {{4096, 65536}, {0, 32768}, {8, 1024}, {"x", 32768}, {-3, 32768}, {100, 6400}};
  for (const auto& c : caches) EXPECT_EQ(cache_size_blocks({{"cache_size_mb", c.mib}}), c.blocks) << c.mib.dump();

  const SessionPlan plan = plan_session_settings(
      {{"encryption", "disable"}, {"network", {{"mixed_mode_algorithm", "fastest"}, {"transport_mode", "tcp"}}}}, {});
  // "fastest" maps to 0 and "peer_proportional" to 1, and encryption "disable" sets in_enc_policy
  // to 2. For out_enc_policy, "require" gives 0 and "prefer" gives 1.
  EXPECT_EQ(value_of<int>(plan, "mixed_mode_algorithm"), 0);
  EXPECT_EQ(value_of<int>(plan, "in_enc_policy"), 2);
  EXPECT_TRUE(value_of<bool>(plan, "enable_outgoing_tcp"));
  EXPECT_FALSE(value_of<bool>(plan, "enable_incoming_utp"));
  // Which way each transport goes: "both" dials over TCP and accepts both.
  const struct {
    const char* mode;
    bool tcp_out, tcp_in, utp_out, utp_in;
  } transports[] = {{"tcp", true, true, false, false},
                    {"utp", false, false, true, true},
                    {"both", true, true, false, true},
                    {"quic", true, true, false, true}};
  for (const auto& t : transports) {
    const SessionPlan p = plan_session_settings({{"network", {{"transport_mode", t.mode}}}}, {});
    EXPECT_EQ(value_of<bool>(p, "enable_outgoing_tcp"), t.tcp_out) << t.mode;
    EXPECT_EQ(value_of<bool>(p, "enable_incoming_tcp"), t.tcp_in) << t.mode;
    EXPECT_EQ(value_of<bool>(p, "enable_outgoing_utp"), t.utp_out) << t.mode;
    EXPECT_EQ(value_of<bool>(p, "enable_incoming_utp"), t.utp_in) << t.mode;
  }
  EXPECT_EQ(value_of<int>(plan_session_settings({{"encryption", "require"}}, {}), "out_enc_policy"), 0);
  EXPECT_EQ(value_of<int>(plan_session_settings({{"encryption", "prefer"}}, {}), "out_enc_policy"), 1);
  EXPECT_EQ(value_of<int>(plan_session_settings({{"network", {{"mixed_mode_algorithm", "peer_proportional"}}}}, {}),
                          "mixed_mode_algorithm"),
            1);
}

TEST(SessionPlanTest, socket_buffers_hold_a_burst_of_utp_datagrams) {
  // The system's default UDP receive buffer drops datagrams at a few MiB/s.
  const SessionPlan plan = plan_session_settings({}, {});
  // Planned from an empty config, so these buffer sizes are the defaults, not values the user set.
  EXPECT_GE(value_of<int>(plan, "recv_socket_buffer_size"), 1024 * 1024);
  EXPECT_GE(value_of<int>(plan, "send_socket_buffer_size"), 1024 * 1024);
}

TEST(SessionPlanTest, dht_off_leaves_no_bootstrap_router) {
  // With DHT off the bootstrap list is emptied as well, while the text "1" counts as on and
  // restores DHT_BOOTSTRAP_ROUTERS.
  const SessionPlan off = plan_session_settings({{"dht", false}}, {});
  EXPECT_FALSE(value_of<bool>(off, "enable_dht"));
  EXPECT_EQ(value_of<std::string>(off, "dht_bootstrap_nodes"), "");
  const SessionPlan on = plan_session_settings({{"dht", "1"}}, {});
  EXPECT_EQ(value_of<std::string>(on, "dht_bootstrap_nodes"), DHT_BOOTSTRAP_ROUTERS);
}

TEST(SessionPlanTest, proxy_credentials_reach_settings_but_not_the_diagnostic_line) {
  const Json config = {{"network",
                        {{"proxy",
                          {{"type", "socks5"}, {"host", "127.0.0.1"}, {"port", 1080}, {"username", "u"},
                           {"password", "s3cret"}}}}}};
  const SessionPlan plan = plan_session_settings(config, {});
  // socks5 maps to library type 3, and an unknown type such as "gopher" maps to 0.
  EXPECT_EQ(plan.proxy.library_type, 3);
  // The proxy line shows type, host and port only. Username and password appear in neither this
  // line nor the init line.
  EXPECT_EQ(proxy_diagnostic_line(plan.proxy), "proxy type=socks5 host=127.0.0.1 port=1080");
  EXPECT_EQ(init_diagnostic_line(plan).find("s3cret"), std::string::npos);
  // A configured proxy yields five settings and no proxy yields none.
  EXPECT_EQ(proxy_settings(plan.proxy).size(), 5u);
  EXPECT_TRUE(proxy_settings(plan_session_settings({}, {}).proxy).empty());
  EXPECT_EQ(plan_session_settings({{"network", {{"proxy", {{"type", "gopher"}}}}}}, {}).proxy.library_type, 0);
}

TEST(ClientIdentityTest, version_digits_and_peer_id_template) {
  const struct {
    std::string version;
    int major, minor, patch;
  } cases[] = {{"0.1.5", 0, 1, 5}, {"0.12.3", 0, 9, 3}, {"v2", 2, 0, 0}, {"", 0, 0, 0}, {"1.2.3.4", 1, 2, 3}};
  for (const auto& c : cases) {
    const VersionTriple v = version_triple(c.version);
    EXPECT_EQ(v.major, c.major) << c.version;
    EXPECT_EQ(v.minor, c.minor) << c.version;
    EXPECT_EQ(v.patch, c.patch) << c.version;
  }
  // The digits sit in order major, minor, patch followed by 0, so 0.1.5 gives "0150". A config
  // without a version falls back to 0.1.4.
  EXPECT_EQ(peer_id_template(version_triple("0.1.5")), "-ZJ0150-xxxxxxxxxxxx");
  const VersionTriple fallback = configured_version(Json::object());
  EXPECT_EQ(peer_id_template(fallback), "-ZJ0140-xxxxxxxxxxxx");
}

TEST(LimitsTest, rates_peer_limits_and_cache_reset_sizes) {
  // Rates are given in KiB, so 100 becomes 102400 bytes, and a negative rate becomes 0
  // (unlimited).
  EXPECT_EQ(rate_limit_bytes(-5), 0);
  EXPECT_EQ(rate_limit_bytes(100), 102400);
  // A connection limit of 0 takes the default of 100 connections and 4 uploads. 5000 is clamped to
  // 1000 and an upload limit of -2 is raised to 1.
  const PeerLimits defaults = per_torrent_peer_limits({{"max_connections_per_torrent", 0}});
  EXPECT_EQ(defaults.max_connections, 100);
  EXPECT_EQ(defaults.max_uploads, 4);
  const PeerLimits clamped =
      per_torrent_peer_limits({{"max_connections_per_torrent", 5000}, {"max_upload_slots_per_torrent", -2}});
  EXPECT_EQ(clamped.max_connections, 1000);
  EXPECT_EQ(clamped.max_uploads, 1);

  const struct {
    int target, temporary;
    bool applies;
  } resets[] = {{32768, 1024, true}, {1024, 256, true}, {64, 16, true}, {16, 16, false}, {2000, 500, true}};
  for (const auto& r : resets) {
    const CacheResetSizes sizes = cache_reset_sizes(r.target);
    EXPECT_EQ(sizes.temporary, r.temporary) << r.target;
    EXPECT_EQ(sizes.applies(), r.applies) << r.target;
  }
}

// --- status derivation -------------------------------------------------------

constexpr std::int64_t MiB = 1024 * 1024;

TEST(StatusDerivationTest, magnet_without_metadata) {
  // Code 2 with no metadata yields a placeholder name, size 0, an unknown ETA of -1 and no
  // checking progress.
  LibraryStatusFigures f;
  f.state_code = 2;
  const TorrentStatus s = derive_torrent_status(f);
  EXPECT_EQ(s.name, "(loading metadata)");
  EXPECT_EQ(s.total_size, 0);
  EXPECT_EQ(s.eta_seconds, -1);
  EXPECT_EQ(s.state, "downloading_metadata");
  EXPECT_FALSE(s.checking);
  EXPECT_FALSE(s.is_seed);
  EXPECT_EQ(s.checking_progress, -1.0);
}

TEST(StatusDerivationTest, sizes_rates_eta_ratio_and_totals) {
  LibraryStatusFigures f;
  f.name = "x";
  f.total_wanted = 600 * MiB;
  f.total_wanted_done = 100 * MiB;
  f.download_rate = 1 * MiB;
  f.payload_download_rate = MiB / 2;
  f.upload_rate = 10;
  f.payload_upload_rate = 20;
  f.all_time_upload = 3 * 1024 * MiB;
  f.all_time_download = 2 * 1024 * MiB;
  f.session_payload_upload = 4 * 1024 * MiB;
  f.session_payload_download = -5;
  const TorrentStatus s = derive_torrent_status(f);
  // ETA is the 500 MiB still wanted (600 − 100) at 1 MiB/s, i.e. 500 s. The ratio is the all-time
  // 3 GiB up over 2 GiB down, i.e. 1.5.
  EXPECT_EQ(s.eta_seconds, 500);
  EXPECT_DOUBLE_EQ(s.ratio, 1.5);
  EXPECT_EQ(s.download_rate, MiB);
  EXPECT_EQ(s.upload_rate, 20);
  // Uploaded comes from the session payload figure of 4 GiB, while downloaded is the all-time 2
  // GiB. The session figure of -5 is reported as 0.
  EXPECT_EQ(s.total_uploaded, 4 * 1024 * MiB);
  EXPECT_EQ(s.total_download, 2 * 1024 * MiB);
  EXPECT_EQ(s.total_payload_download, 0);
  EXPECT_EQ(s.total_wanted_done, 100 * MiB);
}

TEST(StatusDerivationTest, total_size_fallbacks) {
  const struct {
    std::int64_t wanted, done, metadata_size;
    bool has_metadata;
    double progress;
    std::int64_t expected;
  } cases[] = {
      {500, 100, 900, true, 0.2, 500},  // wanted bytes
      {0, 100, 900, true, 0.2, 100},    // wanted bytes done
      {0, 0, 900, true, 0.0, 900},      // metadata size
      {0, 0, 900, false, 0.0, 0},       // nothing known
      {-1, -1, 0, false, 0.5, 0},       // negatives never leak
  };
  for (const auto& c : cases) {
    LibraryStatusFigures f;
    f.total_wanted = c.wanted;
    f.total_wanted_done = c.done;
    f.metadata_total_size = c.metadata_size;
    f.has_metadata = c.has_metadata;
    f.progress = c.progress;
    EXPECT_EQ(derive_total_size(f), c.expected) << c.wanted << "/" << c.done;
  }
}

TEST(StatusDerivationTest, checking_progress_figures) {
  const struct {
    std::vector<double> figures;
    std::vector<double> ppm;
    std::int64_t verified, pieces;
    double expected;
  } cases[] = {
      {{45}, {}, -1, 0, 0.45},
      {{450000}, {}, -1, 0, 0.45},
      {{2000000}, {}, -1, 0, -1.0},
      {{0.3}, {}, -1, 0, 0.3},
      {{-1}, {250000}, -1, 0, 0.25},
      {{-1}, {2000000}, 5, 10, 0.5},
      {{}, {}, 0, 0, -1.0},
  };
  for (const auto& c : cases) {
    LibraryStatusFigures f;
    f.checking_figures = c.figures;
    f.checking_figures_ppm = c.ppm;
    f.verified_pieces = c.verified;
    f.num_pieces = c.pieces;
    EXPECT_DOUBLE_EQ(checking_progress(f, true), c.expected);
    // Outside checking the result is -1 whatever the figures say.
    EXPECT_DOUBLE_EQ(checking_progress(f, false), -1.0);
  }
}

TEST(StatusDerivationTest, state_codes_give_names_and_flags) {
  const struct {
    int code;
    const char* name;
    bool checking, seed;
  } cases[] = {
      {0, "queued_for_checking", true, false}, {1, "checking_files", true, false},
      {2, "downloading_metadata", false, false}, {3, "downloading", false, false},
      {4, "finished", false, true},             {5, "seeding", false, true},
      {6, "allocating", true, false},           {7, "checking_resume_data", true, false},
  };
  for (const auto& c : cases) {
    LibraryStatusFigures f;
    f.state_code = c.code;
    const TorrentStatus s = derive_torrent_status(f);
    EXPECT_EQ(s.state, c.name);
    EXPECT_EQ(s.checking, c.checking) << c.name;
    EXPECT_EQ(s.is_seed, c.seed) << c.name;
  }
  LibraryStatusFigures seeding_flag;
  seeding_flag.library_is_seed = true;
  EXPECT_TRUE(derive_torrent_status(seeding_flag).is_seed);
}

// --- rename ---------------------------------------------------------------------

TEST(ContentRenameTest, names_are_cleaned) {
  // Characters such as ':', '?', '<' and '>' are removed, whitespace runs collapse to one space,
  // and blanks and dots are trimmed from both ends. A name with nothing left becomes "", and
  // non-Latin text is kept.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"New: Name?", "New Name"}, {"  a<>b  ", "a b"}, {"..x..", "x"}, {"a \t\n b", "a b"},
      {"???", ""},                {" . ", ""},          {"Фильм: 2", "Фильм 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_content_name(c.input), c.expected) << c.input;
}

TEST(ContentRenameTest, layouts) {
  using Renames = std::vector<std::pair<int, std::string>>;
  // When every file sits under one top folder, the folder is replaced by the cleaned name and
  // inner paths are kept, with backslashes written as slashes. A lone file is renamed itself.
  EXPECT_EQ(plan_content_rename({"Show/a.mkv", "Show\\b.srt"}, "New: Name?"),
            (Renames{{0, "New Name/a.mkv"}, {1, "New Name/b.srt"}}));
  EXPECT_EQ(plan_content_rename({"movie.mkv"}, "Other"), (Renames{{0, "Other"}}));
  // Two top folders, a mix of a folder and a root file, no files, or a name that cleans to empty
  // all give no plan.
  EXPECT_EQ(plan_content_rename({"A/x", "B/y"}, "New"), std::nullopt);
  EXPECT_EQ(plan_content_rename({"A/x", "y"}, "New"), std::nullopt);
  EXPECT_EQ(plan_content_rename({}, "New"), std::nullopt);
  EXPECT_EQ(plan_content_rename({"A/x"}, "?*"), std::nullopt);
  // Leading and trailing slashes on a path are ignored, so "/A/x/" counts as inside folder A.
  EXPECT_EQ(plan_content_rename({"/A/x/", "A/sub/y"}, "B"), (Renames{{0, "B/x"}, {1, "B/sub/y"}}));
}

}  // namespace
}  // namespace qm::engine
