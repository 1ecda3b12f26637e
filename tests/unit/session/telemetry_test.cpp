// Telemetry against a loopback HTTP server (the three messages field by
// field, answers of 400 and above, a server that never answers, telemetry
// switched off), the usage keys, and the local statistics across a day
// change and a restart.
#include "session/telemetry/telemetry_service.h"
#include "session/window_settings.h"
#include "support/loopback_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/config.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <set>

namespace qm {
namespace {

using namespace std::chrono_literals;

// Clock the tests set by hand. It starts one minute before midnight, so adding 120 or 125 seconds
// moves into the next day.
class SettableClock final : public LocalClock {
 public:
  [[nodiscard]] QDateTime now() const override { return time; }
  QDateTime time{QDate(2026, 1, 12), QTime(23, 59, 0)};
};

// Collects an object's key names so a message's field set can be compared exactly.
std::set<std::string> keys_of(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// Fields every message carries; the session_end message adds its own on top.
const std::set<std::string> COMMON_FIELDS = {"app", "version", "device_id", "date", "timestamp", "event"};

class TelemetryTest : public ::testing::Test {
 protected:
  // The endpoint is pointed at the loopback server and saved, so services built afterwards read
  // that address; replies default to status 200.
  TelemetryTest() {
    test::ensure_core_application();
    server.set_default_reply(test::HttpReply{200, "{}"});
    config = load_config();
    config["app_version"] = "2.3.4";
    config["telemetry"]["endpoint"] = server.url("/telemetry.php");
    save_config(config);
  }

  // The timeout bounds each POST the service makes.
  std::unique_ptr<TelemetryService> make_service(std::chrono::milliseconds timeout = TELEMETRY_TIMEOUT) {
    return std::make_unique<TelemetryService>(config, settings, clock, timeout);
  }

  // Parses each recorded request body as JSON, checking that every one was a POST to the endpoint
  // path.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const test::HttpRequest& request : server.requests()) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, "/telemetry.php");
      out.push_back(Json::parse(request.body_head.toStdString()));
    }
    return out;
  }

  test::TempRoot root;
  test::LoopbackHttpServer server;
  Json config;
  WindowSettings settings{config};
  SettableClock clock;
};

TEST_F(TelemetryTest, the_three_messages_carry_exactly_their_fields) {
  auto service = make_service();
  ASSERT_TRUE(service->send_usage_ping_async());
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(service->send_heartbeat_async());
  ASSERT_TRUE(server.wait_for_requests(2));

  // The two a.example addresses reduce to one key counted twice, the empty string is not counted,
  // and "not an address/" keeps its text without the trailing slash.
  service->_record_session_tracker_usage({"udp://Tracker.Example.ORG:6969/announce", "http://a.example/ann?passkey=s",
                                          "http://a.example/other", "", "not an address/"});
  service->_record_session_source_site_usage("  https://site.example/t/1\r\n\tpage  ");
  // Fractional byte counts truncate: 1500.7 becomes 1500 and 300.2 becomes 300.
  service->_add_user_traffic_stats(1500.7, 300.2);
  service->torrent_completed(std::string(40, 'a'));
  service->torrent_completed(std::string(40, 'a'));  // one torrent counts once
  service->torrent_created();
  // 23:59:00 plus 125 seconds is 00:01:05, so session_end carries the next day's date and a
  // duration of 125.
  clock.time = clock.time.addSecs(125);
  // true means the POST got an answer below 400.
  ASSERT_EQ(service->_send_session_telemetry_once(), std::optional<bool>(true));
  // Once per run.
  EXPECT_EQ(service->_send_session_telemetry_once(), std::nullopt);

  const std::vector<Json> sent = bodies();
  ASSERT_EQ(sent.size(), 3U);
  // The 36-character device id is the same in all three messages.
  const std::string device = sent[0]["device_id"].get<std::string>();
  EXPECT_EQ(device.size(), 36U);
  EXPECT_EQ(load_config()["telemetry"]["device_id"], device);  // created once, saved by the window thread
  const Json start = sent[0];
  EXPECT_EQ(keys_of(start), COMMON_FIELDS);
  EXPECT_EQ(start["app"], "Quillmere");
  EXPECT_EQ(start["version"], "2.3.4");
  EXPECT_EQ(start["date"], "2026-01-12");
  // app_start was stamped with the clock's time before it moved, 125 seconds earlier.
  EXPECT_EQ(start["timestamp"], clock.time.addSecs(-125).toSecsSinceEpoch());
  EXPECT_EQ(start["event"], "app_start");
  EXPECT_EQ(keys_of(sent[1]), COMMON_FIELDS);
  EXPECT_EQ(sent[1]["event"], "heartbeat");
  EXPECT_EQ(sent[1]["device_id"], device);

  const Json end = sent[2];
  std::set<std::string> end_fields = COMMON_FIELDS;
  for (const char* key : {"session_id", "session_torrents_completed", "session_torrents_created",
                          "session_downloaded_bytes", "session_uploaded_bytes", "session_duration_sec",
                          "session_tracker_counts", "session_source_site_counts", "totals_torrents_completed",
                          "totals_downloaded_bytes", "totals_uploaded_bytes"}) {
    end_fields.insert(key);
  }
  EXPECT_EQ(keys_of(end), end_fields);
  EXPECT_EQ(end["event"], "session_end");
  EXPECT_EQ(end["date"], "2026-01-13");
  EXPECT_EQ(end["device_id"], device);
  EXPECT_EQ(end["session_id"].get<std::string>().size(), 32U);
  EXPECT_EQ(end["session_torrents_completed"], 1);
  EXPECT_EQ(end["session_torrents_created"], 1);
  EXPECT_EQ(end["session_downloaded_bytes"], 1500);
  EXPECT_EQ(end["session_uploaded_bytes"], 300);
  EXPECT_EQ(end["session_duration_sec"], 125);
  // Host names only: no paths, no queries, no pass keys.
  EXPECT_EQ(end["session_tracker_counts"],
            (Json{{"http://a.example", 2}, {"not an address", 1}, {"udp://tracker.example.org:6969", 1}}));
  EXPECT_EQ(end["session_source_site_counts"], (Json{{"https://site.example/t/1 page", 1}}));
  EXPECT_EQ(end["totals_torrents_completed"], 1);
  EXPECT_EQ(end["totals_downloaded_bytes"], 1500);
  EXPECT_EQ(end["totals_uploaded_bytes"], 300);
}

// Totals live in the config's local_stats across services. Each run adds 1000 downloaded, 10
// uploaded and one completion, so the second message already reports 2000.
TEST_F(TelemetryTest, two_exits_in_a_row_each_add_their_run_to_the_totals) {
  for (int run = 0; run < 2; ++run) {
    auto service = make_service();
    service->_add_user_traffic_stats(1000, 10);
    service->torrent_completed(std::string(40, 'b'));
    (void)service->_send_session_telemetry_once();
  }
  const Json totals = load_config()["telemetry"]["local_stats"];
  EXPECT_EQ(totals["totals_torrents_completed"], 2);
  EXPECT_EQ(totals["totals_downloaded_bytes"], 2000);
  EXPECT_EQ(totals["totals_uploaded_bytes"], 20);
  ASSERT_TRUE(server.wait_for_requests(2));
  EXPECT_EQ(bodies()[1]["totals_downloaded_bytes"], 2000);
}

TEST_F(TelemetryTest, answers_of_400_and_above_count_as_failures) {
  // Statuses below 400, including 204 and 399, count as success; 400 and 503 count as failure.
  const std::vector<std::pair<int, bool>> cases = {{200, true}, {204, true}, {399, true}, {400, false}, {503, false}};
  for (const auto& [status, ok] : cases) {
    server.set_default_reply(test::HttpReply{status, "{}"});
    auto service = make_service();
    EXPECT_EQ(service->_send_session_telemetry_once(), std::optional<bool>(ok)) << status;
  }
}

// The query value of the endpoint appears masked as "***" in the log with the answer's status. A
// refused connection to port 1 logs "failed", and the secret never appears.
TEST_F(TelemetryTest, the_log_names_each_post_with_its_status_and_never_a_key_of_the_address) {
  test::ScopedEnv logging{"QUILLMERE_LOG", std::string("1")};
  config["telemetry"]["endpoint"] = server.url("/telemetry.php?token=s3cret");
  server.set_default_reply(test::HttpReply{503, "{}"});
  auto service = make_service();
  EXPECT_EQ(service->_send_session_telemetry_once(), std::optional<bool>(false));
  config["telemetry"]["endpoint"] = "http://127.0.0.1:1/telemetry.php";
  auto refused = make_service();
  EXPECT_EQ(refused->_send_session_telemetry_once(), std::optional<bool>(false));
  std::ifstream in(root.data() / "app.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("Telemetry session_end POST " + server.url("/telemetry.php?token=***") + " status=503"),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("Telemetry session_end POST failed"), std::string::npos);
  EXPECT_EQ(log.str().find("s3cret"), std::string::npos);
}

// With a stalled server, the session_end POST returns false once its 1500 ms deadline passes; the
// check allows 3 extra seconds.
TEST_F(TelemetryTest, a_server_that_never_answers_holds_the_quit_only_for_the_time_out) {
  server.set_default_reply(test::HttpReply::stalled());
  auto service = make_service(1500ms);
  service->send_usage_ping_async();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(service->_send_session_telemetry_once(), std::optional<bool>(false));
  const auto waited = std::chrono::steady_clock::now() - began;
  // Without its deadline the end message would wait for ever; the bound is generous.
  EXPECT_LT(waited, 1500ms + 3s);
  EXPECT_TRUE(server.wait_for_requests(2));
  // The start message's thread ends by its own deadline; destroying the service waits for it.
  EXPECT_TRUE(test::pump_until([&] { return service->sender().running() == 0; }, 10s));
}

// When disabled, both async sends return false, no heartbeat timer runs, and nullopt shows that no
// end message was tried. user_stats still records the 4096 bytes.
TEST_F(TelemetryTest, switched_off_nothing_is_sent_and_local_statistics_are_still_kept) {
  config["telemetry"]["enabled"] = false;
  {
    auto service = make_service();
    EXPECT_FALSE(service->send_usage_ping_async());
    EXPECT_FALSE(service->send_heartbeat_async());
    service->_configure_telemetry_heartbeat_timer();
    EXPECT_TRUE(service->heartbeat_timer() == nullptr || !service->heartbeat_timer()->isActive());
    service->_add_user_traffic_stats(4096, 0);
    EXPECT_EQ(service->_send_session_telemetry_once(), std::nullopt);
    EXPECT_EQ(load_config()["user_stats"]["download_bytes_total"], 4096);
  }
  // A message sent afterwards is the first and only one the server sees.
  config["telemetry"]["enabled"] = true;
  auto service = make_service();
  ASSERT_TRUE(service->send_usage_ping_async());
  ASSERT_TRUE(server.wait_for_requests(1));
  // Pumping queued events first ensures that nothing left over from the disabled service arrives
  // late.
  ASSERT_TRUE(test::pump_queued());
  ASSERT_EQ(bodies().size(), 1U);
  EXPECT_EQ(bodies()[0]["event"], "app_start");
}

TEST_F(TelemetryTest, the_heartbeat_interval_is_clamped_and_follows_its_switches) {
  // The interval is clamped to 60..3600 seconds, so 10 becomes 60 and 7200 becomes 3600; a value
  // that is not a number falls back to 300.
  const std::vector<std::pair<Json, int>> cases = {{10, 60}, {7200, 3600}, {300, 300}, {"junk", 300}};
  for (const auto& [stored, seconds] : cases) {
    config["telemetry"]["heartbeat_interval_sec"] = stored;
    auto service = make_service();
    service->_configure_telemetry_heartbeat_timer();
    ASSERT_NE(service->heartbeat_timer(), nullptr);
    EXPECT_TRUE(service->heartbeat_timer()->isActive());
    EXPECT_EQ(service->heartbeat_timer()->interval(), seconds * 1000) << stored.dump();
  }
  auto service = make_service();
  service->_configure_telemetry_heartbeat_timer();
  // Turned off while running: the next tick stops the timer and sends nothing.
  config["telemetry"]["heartbeat_enabled"] = false;
  // The tick rereads heartbeat_enabled from the config, so a change takes effect without
  // reconfiguring the timer.
  service->_send_telemetry_heartbeat_tick();
  EXPECT_FALSE(service->heartbeat_timer()->isActive());
  ASSERT_TRUE(test::pump_queued());
  EXPECT_TRUE(server.requests().empty());
}

TEST(UsageKeys, trackers_reduce_to_scheme_host_and_port_and_maps_keep_300) {
  const std::vector<std::pair<std::string, std::string>> trackers = {
      {"udp://TRACKER.Example.org:1337/announce", "udp://tracker.example.org:1337"},
      {"HTTPS://Host.example/announce.php?passkey=abc", "https://host.example"},
      {"tracker.example:80/announce", "http://tracker.example:80"},
      {"", ""},
  };
  for (const auto& [address, key] : trackers) EXPECT_EQ(tracker_key(address), key) << address;
  EXPECT_EQ(source_key("a\r\n\r\nb\t\tc    d "), "a b c d");
  // Source keys collapse whitespace runs and are cut to 512 bytes.
  EXPECT_EQ(source_key(std::string(600, 'x')).size(), 512U);

  UsageCounts counts;
  // Keys k000 to k300 make 301 distinct keys. The map holds at most 300 and drops the one last in
  // text order, k300; an empty key is never counted.
  for (int i = 0; i < 301; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "k%03d", i);
    count_usage(counts, key);
  }
  ASSERT_EQ(counts.size(), 300U);
  EXPECT_EQ(counts.count("k300"), 0U);  // the last in text order goes
  count_usage(counts, "");
  EXPECT_EQ(counts.size(), 300U);
}

class LocalStatisticsTest : public ::testing::Test {
 protected:
  LocalStatisticsTest() { config = load_config(); }
  test::TempRoot root;
  Json config;
  WindowSettings settings{config};
  SettableClock clock;
};

TEST_F(LocalStatisticsTest, a_new_day_zeroes_the_day_counters_and_a_restart_keeps_the_totals) {
  LocalStatistics stats(config, settings, clock);
  stats.load();
  stats.add_traffic(1000, 200);
  stats.increment_completed();
  stats.increment_created();
  // The first value is the day. The first two numbers, and the fifth and seventh, are per-day
  // counters; the rest are totals.
  EXPECT_EQ(stats.stats(), (UserStats{"2026-01-12", 1000, 200, 1000, 200, 1, 1, 1, 1}));
  // Within 8 s of the last save the change is in the document, not yet stored.
  EXPECT_EQ(load_config()["user_stats"]["download_bytes_total"], 1000);
  stats.add_traffic(24, 0);
  EXPECT_EQ(config["user_stats"]["download_bytes_total"], 1024);
  EXPECT_EQ(load_config()["user_stats"]["download_bytes_total"], 1000);

  // Crossing midnight restarts the day counters with these 10 bytes, grows the download total to
  // 1034, and saves the new day at once.
  clock.time = clock.time.addSecs(120);  // past midnight
  stats.add_traffic(10, 0);
  EXPECT_EQ(stats.stats(), (UserStats{"2026-01-13", 10, 0, 1034, 200, 0, 1, 0, 1}));
  EXPECT_EQ(load_config()["user_stats"]["download_bytes_today"], 10);

  // A restart on the next day starts the day counters at 0 and keeps the totals.
  Json reloaded = load_config();
  WindowSettings reloaded_settings{reloaded};
  clock.time = clock.time.addDays(1);
  // Loading on a later day keeps the stored totals and starts every day counter at 0.
  LocalStatistics again(reloaded, reloaded_settings, clock);
  again.load();
  EXPECT_EQ(again.stats(), (UserStats{"2026-01-14", 0, 0, 1034, 200, 0, 1, 0, 1}));
  // reset stores zeroed totals under the current day.
  again.reset();
  EXPECT_EQ(load_config()["user_stats"]["download_bytes_total"], 0);
  EXPECT_EQ(load_config()["user_stats"]["day"], "2026-01-14");
}

TEST_F(LocalStatisticsTest, stored_statistics_of_the_wrong_shape_read_as_zeros_and_lose_nothing_else) {
  config["ui"]["language"] = "ru";
  // An array, a plain string, and an object with wrongly typed fields all read as zeros. The
  // exception is upload_bytes_total 2.5e3, which reads as 2500, and the stored day is replaced by
  // the clock's day. Saving keeps the unrelated ui.language.
  for (const Json& stored : {Json::array({1, 2}), Json("text"),
                             Json{{"day", 5}, {"download_bytes_total", "-4"}, {"completed_total", "x"},
                                  {"upload_bytes_total", 2.5e3}}}) {
    config["user_stats"] = stored;
    save_config(config);
    Json loaded = load_config();
    WindowSettings writer{loaded};
    LocalStatistics stats(loaded, writer, clock);
    stats.load();
    const std::int64_t uploaded = stored.is_object() ? 2500 : 0;
    EXPECT_EQ(stats.stats(), (UserStats{"2026-01-12", 0, 0, 0, uploaded, 0, 0, 0, 0})) << stored.dump();
    stats.increment_completed();
    EXPECT_EQ(load_config()["user_stats"]["completed_total"], 1);
    EXPECT_EQ(load_config()["ui"]["language"], "ru");
  }
}

}  // namespace
}  // namespace qm
