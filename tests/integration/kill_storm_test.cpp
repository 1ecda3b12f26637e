// The kill storm of bench/ in short: a few SIGKILLs of the window and the
// engine while torrents are handed over, each followed by a restart that
// must bring back every torrent, hold and resume file of a session period
// before the kill, over a database that passes its integrity check.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <string>

#include "support/portable_install.h"

namespace qm::test {
namespace {

#ifdef QUILLMERE_KILL_STORM_EXE
// QProcess needs an application object for its notifiers.
void ensure_application() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "kill_storm_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  (void)app;
}
#endif

TEST(KillStormTest, five_kills_of_window_and_engine_lose_nothing) {
#ifndef QUILLMERE_KILL_STORM_EXE
  GTEST_SKIP() << "the benchmarks are not built";
#else
  ensure_application();
  QProcess storm;
  storm.setProcessChannelMode(QProcess::MergedChannels);
  storm.start(QUILLMERE_KILL_STORM_EXE, {"--kills", "5", "--torrents", "40", "--seeded", "10", "--payload", "4",
                                         "--max-delay-ms", "1500", "--long-life-percent", "0", "--seed", "5"});
  ASSERT_TRUE(storm.waitForStarted(10000));
  ASSERT_TRUE(PortableInstall::wait_for_exit(storm, std::chrono::minutes(3)));
  const std::string output = storm.readAll().toStdString();
  EXPECT_EQ(storm.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(storm.exitCode(), 0) << output;
  EXPECT_NE(output.find("result: kills=5 "), std::string::npos) << output;
  EXPECT_NE(output.find(" restarts=5 "), std::string::npos) << output;
#endif
}

}  // namespace
}  // namespace qm::test
