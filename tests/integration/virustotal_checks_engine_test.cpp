// The file check against the program's own engine process and a
// VirusTotal-like API on 127.0.0.1: a completed torrent is paused while its
// check runs and then released, or kept paused and marked blocked (which its
// session entry remembers); a check the service never answers is given up
// by the watchdog, which releases the torrent, and its late report changes
// nothing. A torrent the user had paused stays paused after a clean result.
#include "core/core_proxy.h"
#include "session/engine_host.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "session/scan/virustotal_checks.h"
#include "session/torrent_actions.h"
#include "support/loopback_config.h"
#include "support/loopback_http_server.h"
#include "support/program_engine.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;
using test::TorrentBuilder;

struct RecordedNotices final : Notifier {
  void notify(const Notice& notice) override {
    EXPECT_FALSE(notice.play_sound.value_or(true));
    // A notice that leaves play_sound unset counts as sound on and fails here; each notice is
    // stored as "title|message", with "|complete" appended only for kind "complete".
    EXPECT_FALSE(notice.respect_suppression);
    seen.push_back(notice.title + "|" + notice.message + (notice.kind == "complete" ? "|complete" : ""));
  }
  std::vector<std::string> seen;
};

// Returns the same path for every hash, so each check looks at the Setup.exe written in SetUp.
struct FixedFile final : ScanFilePicker {
  std::optional<std::string> largest_file(const std::string&) override { return path; }
  std::string path;
};

// The reply fixes undetected at 60, so stats(1, 0) yields detections 1 of 61 engines and stats(3,
// 3) yields 6 of 66, as the expected notices show.
QByteArray stats(int malicious, int suspicious) {
  return QByteArray::fromStdString(R"({"data":{"attributes":{"last_analysis_stats":{"malicious":)" +
                                   std::to_string(malicious) + R"(,"suspicious":)" + std::to_string(suspicious) +
                                   R"(,"undetected":60}}}})");
}

// The application exists before the fixture's server.
struct CoreApplicationFirst {
  CoreApplicationFirst() { test::ensure_core_application(); }
};

class ScanEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_core_application();
    // 200 KiB in 32 KiB pieces gives seven pieces, the last one 8 KiB.
    builder_ = TorrentBuilder::single_file("Setup.exe", test::pattern_data(200 * 1024, 7)).piece_length(32 * 1024);
    const fs::path torrent = root_.path() / "in" / "setup.torrent";
    builder_.write_torrent(torrent);
    save_ = root_.path() / "Downloads";
    // The payload is on disk before the add, so with seed_if_exists the engine verifies it and
    // seeds instead of downloading.
    builder_.write_payload(save_);
    files_.path = path_text(save_ / "Setup.exe");

    config_ = test::loopback_engine_config(save_);
    config_["ui"]["language"] = "en";
    // With upload_on_unknown off, a hash the service does not know is only reported; the server's
    // default 404 reply produces that case.
    config_["security"] = Json::object({{"scan_new_files", true},
                                        {"virustotal_api_key", "key-1"},
                                        {"virustotal_upload_on_unknown", false},
                                        {"virustotal_api_base", server_.url("/api/v3")}});
    proxy_ = std::make_unique<CoreProxy>(config_, false, test::program_engine_options(root_.path() / "app"));
    host_ = std::make_unique<EngineHost>(proxy_.get(), std::nullopt, true, nullptr, EngineHost::Texts{});
    store_ = std::make_unique<SessionStore>();
    session_ = std::make_unique<SessionPersistence>(runtime_, *store_, std::make_unique<SessionStoreAsyncWriter>(*store_),
                                                    *host_, config_);
    // Entries are loaded before _remember_torrent so the new entry joins the loaded set.
    session_->_load_session_entries();
    AddTorrentFileOptions add;
    add.save_path = path_text(save_);
    add.seed_if_exists = true;
    ASSERT_EQ(proxy_->add_torrent_file(path_text(torrent), add), hash());
    session_->_remember_torrent(hash(), path_text(torrent), "", path_text(save_));
    // The torrent must be seeding, verified and running before any check starts, so a later pause
    // can only come from the check.
    ASSERT_TRUE(test::wait_until([&] { return status().is_seed && !status().checking && !status().paused; }, 30s));
    checks_ = std::make_unique<VirusTotalChecks>(config_, runtime_, *host_, session_.get(), files_, notices_);
    checks_->set_timings({2000ms, 2000ms, 20ms});
  }
  void TearDown() override {
    // checks_ is built from runtime_, host_, session_, files_ and notices_, so it goes first,
    // before the writer closes and the engine process stops.
    checks_.reset();
    if (session_) session_->_close_session_writer();
    if (proxy_) {
      // The pid is read before shutdown so the process's exit can still be awaited afterwards.
      const auto pid = static_cast<pid_t>(proxy_->process_id());
      proxy_->shutdown();
      EXPECT_TRUE(test::wait_until_ended(pid, 15s));
    }
  }
  std::string hash() const { return builder_.build().info_hash; }
  // Yields a default-constructed status when the engine no longer lists the torrent.
  TorrentStatus status() const {
    for (const TorrentStatus& s : proxy_->get_status_snapshot()) {
      if (s.info_hash == hash()) return s;
    }
    return {};
  }
  // Holds every API reply until released, so the check's hold can be seen.
  void gate(HttpReply reply) {
    server_.set_handler([this, reply](const HttpRequest&) {
      // Polls up to 1000 times at 5 ms, so an unreleased reply still goes out after about five
      // seconds.
      for (int i = 0; i < 1000 && !released_; ++i) std::this_thread::sleep_for(5ms);
      return reply;
    });
  }
  // Pumps events while polling, up to 20 s, until the check no longer reports itself as running.
  bool finished() { return test::pump_until([&] { return !checks_->_is_virustotal_checking(hash()); }, 20s); }
  std::string entry_vt() {
    const Json* entry = runtime_.session_entry(hash());
    // Yields "" both when the entry is missing and when it has no vt_status.
    return entry != nullptr && entry->contains("vt_status") ? (*entry)["vt_status"].get<std::string>() : "";
  }

  // Members are built in declaration order, so app_ precedes server_ and every other member.
  CoreApplicationFirst app_;
  test::TempRoot root_;
  // Until gate() installs a handler, every API call gets a 404, which the checks report as no data
  // for the hash.
  LoopbackHttpServer server_{[](const HttpRequest&) { return HttpReply{404, "{}"}; }};
  // Atomic because the server handler reads it while the test body sets it.
  std::atomic<bool> released_{false};
  // Replaced in SetUp with the real single-file torrent.
  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "y");
  fs::path save_;
  FixedFile files_;
  RecordedNotices notices_;
  Json config_;
  ListRuntimeState runtime_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<EngineHost> host_;
  std::unique_ptr<SessionStore> store_;
  std::unique_ptr<SessionPersistence> session_;
  std::unique_ptr<VirusTotalChecks> checks_;
};

TEST_F(ScanEngineTest, CleanResultReleasesTheTorrentItWasHolding) {
  gate({200, stats(1, 0)});
  ASSERT_TRUE(checks_->on_torrent_completed(hash(), "Setup"));
  // The running mark is set before on_torrent_completed returns, while the reply is still gated.
  EXPECT_TRUE(runtime_._scan_running.count(hash()));
  EXPECT_TRUE(test::wait_until([&] { return status().paused; }, 10s)) << "the check does not hold the torrent";
  EXPECT_EQ(notices_.seen.front(), "VirusTotal|Setup: VirusTotal check is running, torrent is temporarily paused.");
  // While the check runs the user cannot resume it.
  TorrentActions actions(runtime_, *host_, session_.get());
  // A refused resume is reported through its notice key rather than by resuming.
  EXPECT_EQ(actions.resume({hash()}).scanning_notice_key, "vt_resume_refused_single");
  released_ = true;
  ASSERT_TRUE(finished());
  EXPECT_TRUE(test::wait_until([&] { return !status().paused; }, 10s));
  // The check's hold is released without turning into a user pause.
  EXPECT_FALSE(runtime_.holds.is_paused_user(hash()));
  EXPECT_EQ(notices_.seen.back(),
            "VirusTotal|Checked: Setup. Low VirusTotal detections (detections: 1, engines checked: 61), file is treated "
            "as clean. Torrent resumed.");
  EXPECT_EQ(server_.requests().front().header("x-apikey"), "key-1");
}

TEST_F(ScanEngineTest, DangerousResultKeepsItPausedAndBlockedUntilTheUserResumes) {
  // Six detections are enough for a dangerous verdict; the gate is opened first so the reply comes
  // at once.
  gate({200, stats(3, 3)});
  released_ = true;
  ASSERT_TRUE(checks_->on_torrent_completed(hash(), "Setup"));
  ASSERT_TRUE(finished());
  EXPECT_TRUE(runtime_._scan_blocked.count(hash()));
  // A blocked verdict is kept as a user pause, which only the user's resume clears.
  EXPECT_TRUE(runtime_.holds.is_paused_user(hash()));
  EXPECT_TRUE(test::wait_until([&] { return status().paused; }, 10s));
  EXPECT_EQ(entry_vt(), "blocked");
  EXPECT_EQ(notices_.seen.back(),
            "VirusTotal|Threat detected: Setup (detections: 6, engines checked: 66). The torrent was paused.|complete");
  // The user's resume releases it and drops the verdict.
  TorrentActions actions(runtime_, *host_, session_.get());
  (void)actions.resume({hash()});
  EXPECT_FALSE(runtime_._scan_blocked.count(hash()));
  EXPECT_EQ(entry_vt(), "");
  EXPECT_TRUE(test::wait_until([&] { return !status().paused; }, 10s));
}

TEST_F(ScanEngineTest, WatchdogReleasesAStalledCheckAndTheLateReportChangesNothing) {
  // 300 ms is far below the gate's roughly five-second wait, so the watchdog fires first.
  checks_->set_watchdog(300ms);
  gate({200, stats(9, 9)});  // dangerous, but only after the watchdog fired
  ASSERT_TRUE(checks_->on_torrent_completed(hash(), "Setup"));
  ASSERT_TRUE(test::pump_until([&] { return !checks_->_is_virustotal_checking(hash()); }, 10s));
  EXPECT_EQ(notices_.seen.back(), "VirusTotal|VirusTotal scan did not finish in time and was stopped (timeout).");
  EXPECT_TRUE(test::wait_until([&] { return !status().paused; }, 10s));
  // Opening the gate lets the stalled worker receive its dangerous reply after the timeout.
  released_ = true;
  ASSERT_TRUE(test::pump_until([&] { return checks_->running_workers() == 0; }, 20s));
  // Extra pumping gives any queued late report the chance to be delivered before the checks below.
  test::pump_for(100ms);
  EXPECT_FALSE(runtime_._scan_blocked.count(hash()));
  EXPECT_FALSE(status().paused);
  // Only the running notice and the timeout notice were sent; the late verdict added none.
  EXPECT_EQ(notices_.seen.size(), 2u);
}

TEST_F(ScanEngineTest, UserPausedTorrentStaysPausedAndUnknownHashIsReported) {
  TorrentActions actions(runtime_, *host_, session_.get());
  // The user's own pause comes before the check, so a clean or unknown result must not resume it.
  actions.pause({hash()});
  released_ = true;
  // true marks a manual check; the default 404 handler is still in place, so the lookup finds
  // nothing.
  ASSERT_TRUE(checks_->_scan_torrent_with_virustotal(hash(), "Setup", true));
  ASSERT_TRUE(finished());
  EXPECT_EQ(notices_.seen.back(), "VirusTotal|VirusTotal has no data for Setup (hash lookup).");
  EXPECT_TRUE(runtime_.holds.is_paused_user(hash()));
  EXPECT_TRUE(status().paused);
  // A second manual check while one runs is refused; none without a key.
  gate({200, stats(0, 0)});
  // Closing the gate again keeps this check running, so the next call overlaps it.
  released_ = false;
  ASSERT_TRUE(checks_->_scan_torrent_with_virustotal(hash(), "Setup", true));
  EXPECT_FALSE(checks_->_scan_torrent_with_virustotal(hash(), "Setup", true));
  EXPECT_EQ(notices_.seen.back(), "VirusTotal|A scan is already running for this torrent.");
  released_ = true;
  ASSERT_TRUE(finished());
  // The key is cleared in config_ after checks_ was built, and the calls below still see the
  // change.
  config_["security"]["virustotal_api_key"] = "";
  EXPECT_FALSE(checks_->_scan_torrent_with_virustotal(hash(), "Setup", true));
  EXPECT_EQ(notices_.seen.back(), "VirusTotal|Set an API key in Settings -> Security.");
  EXPECT_FALSE(checks_->on_torrent_completed(hash(), "Setup"));  // automatic: nothing, not even a notice
  EXPECT_EQ(notices_.seen.back(), "VirusTotal|Set an API key in Settings -> Security.");
}

}  // namespace
}  // namespace qm
