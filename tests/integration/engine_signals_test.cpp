// The window and its engine process started from a terminal, at the head of
// a process group of their own: Ctrl+C, a closed terminal or a logout reach the whole
// group. The window quits on them through its orderly shutdown, and the
// engine must live until that shutdown asks it to save its resume data. A
// window killed outright still takes its engine with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/portable_install.h"
#include "support/wait.h"

namespace qm::test {
namespace {

std::string core_worker_log(const PortableInstall& install) {
  std::ifstream in(install.root() / "Data" / "core_worker.log");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Window {
  QProcess* process = nullptr;
  pid_t engine = 0;
};

// Starts the window in a process group of its own and waits until it and its
// engine run.
Window start_window(PortableInstall& install) {
  Window window;
  window.process = install.launch({"--skip-probe"}, PortableInstall::ProcessGroup::own);
  if (window.process == nullptr || !install.wait_for_log("Window shown")) return {};
  window.engine = static_cast<pid_t>(install.engine_pid());
  return window;
}

TEST(EngineSignalsTest,
     a_quit_signal_to_the_process_group_ends_the_engine_only_through_the_orderly_shutdown) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    PortableInstall install;
    ASSERT_TRUE(install.ready());
    const Window window = start_window(install);
    ASSERT_NE(window.process, nullptr) << install.app_log();
    ASSERT_GT(window.engine, 0) << install.app_log();
    const auto group = static_cast<pid_t>(window.process->processId());
    ASSERT_EQ(::getpgid(window.engine), group) << "the engine must share the window's group for this test";

    ASSERT_EQ(::kill(-group, signal_number), 0);
    ASSERT_TRUE(PortableInstall::wait_for_exit(*window.process)) << install.app_log();
    EXPECT_EQ(window.process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.process->exitCode(), 0);
    EXPECT_TRUE(wait_until_ended(window.engine));

    // The engine answered the window's shutdown request, which has it save
    // resume data first; an engine the signal had killed never gets there.
    EXPECT_NE(core_worker_log(install).find("Worker shutdown pid=" + std::to_string(window.engine)),
              std::string::npos)
        << core_worker_log(install);
    EXPECT_EQ(install.log_count("Quit signal received: " + std::to_string(signal_number)), 1);
    EXPECT_EQ(install.log_count("App exited with code 0"), 1) << install.app_log();
  }
}

TEST(EngineSignalsTest, a_window_killed_outright_leaves_no_engine_behind) {
  PortableInstall install;
  ASSERT_TRUE(install.ready());
  const Window window = start_window(install);
  ASSERT_NE(window.process, nullptr) << install.app_log();
  ASSERT_GT(window.engine, 0) << install.app_log();
  ASSERT_FALSE(process_ended(window.engine));

  window.process->kill();
  ASSERT_TRUE(PortableInstall::wait_for_exit(*window.process));
  EXPECT_TRUE(wait_until_ended(window.engine)) << "the engine outlived its window";
}

}  // namespace
}  // namespace qm::test
