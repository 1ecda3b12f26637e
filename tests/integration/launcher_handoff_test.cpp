// The real executable in a temporary portable root: single instance, the
// hand-off of targets from a second launch, and --diag.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "support/portable_install.h"
#include "support/torrent_builder.h"
#include "support/wait.h"

namespace qm::test {
namespace {

// Two magnet links with different info hashes; the tests look for "open_torrent_path: " followed
// by the whole link, so each link matches only its own log lines.
const std::string kMagnetA = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=first";
const std::string kMagnetB = "magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=second";

// Waits until one of two launches has exited. A QProcess without an event
// loop notices its exit only inside its own waits.
bool wait_for_either_exit(QProcess& one, QProcess& two, std::chrono::milliseconds timeout) {
  // Reads both states without waiting, so a launch that is already gone ends the wait at once,
  // before any further polling.
  const auto exited = [&] { return one.state() == QProcess::NotRunning || two.state() == QProcess::NotRunning; };
  return wait_until(
      [&] {
        if (exited()) return true;
        // Each waitForFinished gives a launch at most 100 ms to be seen exiting, so one poll costs
        // up to 200 ms; these waits pace the loop, which is why wait_until gets a zero interval
        // below.
        one.waitForFinished(100);
        two.waitForFinished(100);
        return exited();
      },
      timeout, std::chrono::milliseconds(0));
}

// Each test gets its own PortableInstall, and ready() must hold before any test body runs; the
// QProcess pointers that launch returns are never deleted in these tests.
class LauncherHandoffTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(install_.ready()); }

  // Starts the first instance and waits until its window is up and its
  // hand-off server listens.
  QProcess* start_primary(const std::vector<std::string>& args = {"--skip-probe"}) {
    // A null result from start_primary covers two cases: the launch failed, or the window never
    // logged "Window shown" while the log was waited on; the callers print the app log when either
    // happens.
    QProcess* primary = install_.launch(args);
    if (primary == nullptr) return nullptr;
    if (!install_.wait_for_log("Window shown")) return nullptr;
    return primary;
  }

  PortableInstall install_;
};

TEST_F(LauncherHandoffTest, second_launch_hands_off_two_magnets_which_the_first_opens_in_order) {
  // "first.torrent" is a target of the primary itself, so its open line must come before those of
  // the two magnets handed over later.
  QProcess* primary = start_primary({"--skip-probe", "first.torrent"});
  ASSERT_NE(primary, nullptr) << install_.app_log();

  // This launch finds the primary running, so it must pass both magnets over and exit normally
  // with code 0 instead of starting a second app.
  QProcess* second = install_.launch({kMagnetA, kMagnetB});
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*second));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);

  // B is the last target handed over; once its line is in the log, the positions of all three
  // lines can be compared.
  ASSERT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetB)) << install_.app_log();
  const std::string log = install_.app_log();
  // Positions in the log give the order: first.torrent, then A, then B. B needs no npos check
  // because the wait above already found it.
  const auto first = log.find("open_torrent_path: first.torrent");
  const auto a = log.find("open_torrent_path: " + kMagnetA);
  const auto b = log.find("open_torrent_path: " + kMagnetB);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(first, a);
  EXPECT_LT(a, b);
  // A opened once, exactly one hand-off and a single "App starting" show that the second launch
  // never became a primary of its own.
  EXPECT_EQ(count_of(log, "open_torrent_path: " + kMagnetA), 1);
  EXPECT_EQ(count_of(log, "Startup handoff success (lock busy)"), 1);
  EXPECT_EQ(count_of(log, "App starting"), 1);
  EXPECT_EQ(primary->state(), QProcess::Running);
}

TEST_F(LauncherHandoffTest, second_launch_hands_off_a_torrent_file_and_a_magnet_which_are_each_added_once) {
  QProcess* primary = start_primary();
  ASSERT_NE(primary, nullptr) << install_.app_log();
  // 40 000 bytes of pattern data under seed 5; the space in the file name has to survive the
  // hand-off as part of one argument.
  const TorrentBuilder builder = TorrentBuilder::single_file("handed over.bin", pattern_data(40'000, 5));
  const std::filesystem::path file = install_.root() / "handed over.torrent";
  builder.write_torrent(file);
  // The expected info hash comes from the builder, so the "Torrent added" line can be matched
  // exactly, with "(file)" after it.
  const std::string file_hash = builder.build().info_hash;

  QProcess* second = install_.launch({file.string(), kMagnetA});
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*second));
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(install_.wait_for_log("Torrent added: " + file_hash + " (file)")) << install_.app_log();
  ASSERT_TRUE(install_.wait_for_log("Torrent added: 0123456789abcdef0123456789abcdef01234567 (magnet)"))
      << install_.app_log();
  // Exactly two added lines, one for the file and one for the magnet, so neither target was added
  // twice.
  EXPECT_EQ(install_.log_count("Torrent added: "), 2) << install_.app_log();
  EXPECT_EQ(primary->state(), QProcess::Running);
}

TEST_F(LauncherHandoffTest, second_launch_without_targets_brings_the_first_forward_and_opens_nothing) {
  QProcess* primary = start_primary();
  ASSERT_NE(primary, nullptr) << install_.app_log();

  // An empty argument list: the hand-off still happens, with zero paths, and the primary opens
  // nothing.
  QProcess* second = install_.launch({});
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*second));
  EXPECT_EQ(second->exitCode(), 0);

  ASSERT_TRUE(install_.wait_for_log("Instance handoff received: paths=0")) << install_.app_log();
  EXPECT_EQ(install_.log_count("open_torrent_path:"), 0);
  EXPECT_EQ(primary->state(), QProcess::Running);
}

// No primary is running yet, so both launches race for the single instance at the same moment.
TEST_F(LauncherHandoffTest, two_launches_started_together_give_exactly_one_primary) {
  QProcess* one = install_.launch({"--skip-probe", kMagnetA});
  QProcess* two = install_.launch({"--skip-probe", kMagnetB});
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);

  // One of them must give way and exit; the other keeps running.
  (void)wait_for_either_exit(*one, *two, std::chrono::seconds(30));
  // If neither launch exited, two is picked and the ASSERT below fails with "neither launch gave
  // way".
  QProcess* exited = one->state() == QProcess::NotRunning ? one : two;
  QProcess* running = exited == one ? two : one;
  ASSERT_EQ(exited->state(), QProcess::NotRunning) << "neither launch gave way";
  EXPECT_EQ(exited->exitCode(), 0);
  EXPECT_EQ(running->state(), QProcess::Running);

  ASSERT_TRUE(install_.wait_for_log("Window shown")) << install_.app_log();
  // Counted after the window is up: a single "App starting" means the launch that exited never
  // started the app.
  EXPECT_EQ(install_.log_count("App starting"), 1);
  // Whatever the order, both targets end up in the one running instance.
  EXPECT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetA)) << install_.app_log();
  EXPECT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetB)) << install_.app_log();
}

TEST_F(LauncherHandoffTest, launches_during_a_shutdown_outwait_it_and_the_next_primary_gets_both_targets) {
  QProcess* primary = start_primary();
  ASSERT_NE(primary, nullptr) << install_.app_log();
  // The engine runs as a process of its own, so it needs its own pid before it can be stopped with
  // SIGSTOP.
  const auto engine = static_cast<pid_t>(install_.engine_pid());
  ASSERT_GT(engine, 0) << install_.app_log();
  // A stopped engine holds the shutdown in its wait for the engine's answer
  // (10 s), so the launches below surely arrive while it runs.
  ASSERT_EQ(::kill(engine, SIGSTOP), 0);
  // SIGTERM starts the primary's shutdown, which then blocks on the stopped engine.
  ASSERT_EQ(::kill(static_cast<pid_t>(primary->processId()), SIGTERM), 0);
  // The new launches start only after this line, so they surely arrive during the shutdown.
  ASSERT_TRUE(install_.wait_for_log("Quit signal received")) << install_.app_log();

  QProcess* one = install_.launch({"--skip-probe", kMagnetA});
  QProcess* two = install_.launch({"--skip-probe", kMagnetB});
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // 60 s is well beyond the shutdown's 10 s wait for the stopped engine, plus the time it takes to
  // exit.
  ASSERT_TRUE(PortableInstall::wait_for_exit(*primary, std::chrono::seconds(60))) << install_.app_log();
  EXPECT_EQ(primary->exitCode(), 0);

  // One launch became the primary; the other handed its target to it.
  (void)wait_for_either_exit(*one, *two, std::chrono::seconds(60));
  QProcess* exited = one->state() == QProcess::NotRunning ? one : two;
  QProcess* running = exited == one ? two : one;
  ASSERT_EQ(exited->state(), QProcess::NotRunning) << install_.app_log();
  EXPECT_EQ(exited->exitCode(), 0);
  EXPECT_EQ(running->state(), QProcess::Running) << install_.app_log();

  ASSERT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetA)) << install_.app_log();
  ASSERT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetB)) << install_.app_log();
  const std::string log = install_.app_log();
  // Two starts: the old primary's and the one by whichever new launch won; rfind finds the later,
  // and each magnet must open once, after it.
  EXPECT_EQ(count_of(log, "App starting"), 2);
  const auto next_primary = log.rfind("App starting");
  EXPECT_GT(log.find("open_torrent_path: " + kMagnetA), next_primary);
  EXPECT_GT(log.find("open_torrent_path: " + kMagnetB), next_primary);
  EXPECT_EQ(count_of(log, "open_torrent_path: " + kMagnetA), 1);
  EXPECT_EQ(count_of(log, "open_torrent_path: " + kMagnetB), 1);
}

TEST_F(LauncherHandoffTest, diag_while_another_instance_runs_hands_off_and_writes_no_diagnostics) {
  QProcess* primary = start_primary();
  ASSERT_NE(primary, nullptr) << install_.app_log();

  QProcess* diag = install_.launch({"--diag", kMagnetA});
  ASSERT_NE(diag, nullptr);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*diag));
  EXPECT_EQ(diag->exitCode(), 0);
  // indexOf gives -1 when "Diag written" is absent from the launch's standard output.
  EXPECT_EQ(diag->readAllStandardOutput().indexOf("Diag written"), -1);

  ASSERT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetA)) << install_.app_log();
  // No diagnostics block anywhere in the log, while the magnet still reached the primary.
  EXPECT_EQ(install_.log_count("=== DIAG ==="), 0);
}

TEST_F(LauncherHandoffTest, diag_alone_turns_the_log_on_writes_the_block_and_exits) {
  // Without QUILLMERE_LOG in the launch environment, the log below can only come from --diag
  // turning logging on by itself.
  install_.environment().remove("QUILLMERE_LOG");
  QProcess* diag = install_.launch({"--diag"});
  ASSERT_NE(diag, nullptr);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*diag));
  EXPECT_EQ(diag->exitCode(), 0);
  const std::string out = diag->readAllStandardOutput().toStdString();
  // The output must name the app log's own path, and the block is written there exactly once.
  EXPECT_NE(out.find("Diag written to " + install_.app_log_path().string()), std::string::npos) << out;

  const std::string log = install_.app_log();
  EXPECT_EQ(count_of(log, "=== DIAG ==="), 1);
  // Exactly one libtorrent version line, with a version beginning with "2.".
  EXPECT_EQ(count_of(log, "] libtorrent: 2."), 1) << log;
  // No "App starting" at all: --diag alone writes its block and exits without starting the app.
  EXPECT_EQ(count_of(log, "App starting"), 0);
}

TEST_F(LauncherHandoffTest, fatal_fault_is_recorded_in_crash_log_and_frees_the_lock) {
  QProcess* primary = start_primary();
  ASSERT_NE(primary, nullptr) << install_.app_log();
  // No core dump: only the log matters here.
  const struct rlimit no_core { 0, 0 };
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::kill(static_cast<pid_t>(primary->processId()), SIGSEGV);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*primary));
  // CrashExit means the process ended by the signal and did not return an exit code.
  EXPECT_EQ(primary->exitStatus(), QProcess::CrashExit);

  // crash.log lies under Data in the portable root; if the file is absent the text is empty and
  // the checks below fail with it printed.
  std::ifstream crash(install_.root() / "Data" / "crash.log");
  std::stringstream text;
  text << crash.rdbuf();
  EXPECT_NE(text.str().find("Fatal fault: SIGSEGV"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Current thread stack"), std::string::npos);

  // The dead instance holds nothing: the next launch starts as the primary.
  QProcess* next = install_.launch({"--skip-probe", kMagnetA});
  ASSERT_NE(next, nullptr);
  // Waits for a second "App starting" line, the one from the new launch, which becomes the primary
  // because the dead instance no longer holds the lock.
  ASSERT_TRUE(install_.wait_for_log("App starting", 2)) << install_.app_log();
  EXPECT_TRUE(install_.wait_for_log("open_torrent_path: " + kMagnetA));
}

}  // namespace
}  // namespace qm::test
