// "Restart App" of the engine-failure prompt goes through the program's one
// restart routine: the copy gets this run's arguments and the restart
// marker, so it outwaits this instance's shutdown instead of handing its
// targets to an instance that is going away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "ui/window/main_window.h"

#include "app/window_composition.h"
#include "utils/app_restart.h"

namespace qm {
namespace {

const char* const kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Фильм";

QApplication& app() {
  static int argc = 3;
  static char name[] = "core_failure_restart_test";
  static char debug[] = "--debug";
  static std::string magnet = kMagnet;
  static char* argv[] = {name, debug, magnet.data(), nullptr};
  // Never destroyed: tearing a GUI application down during static
  // destruction crashes once Qt's own statics are gone.
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

class CoreFailureRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)app();
    set_restart_starter([this](QProcess& process) {
      arguments_.push_back(process.arguments());
      environments_.push_back(process.processEnvironment());
      return starts_;
    });
  }
  void TearDown() override { set_restart_starter({}); }

  [[nodiscard]] std::string app_log() const {
    std::ifstream in(root_.data() / "app.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::ScopedEnv log_on_{"QUILLMERE_LOG", "1"};
  test::TempRoot root_;
  bool starts_ = true;
  std::vector<QStringList> arguments_;
  std::vector<QProcessEnvironment> environments_;
};

TEST_F(CoreFailureRestartTest, restart_app_starts_the_copy_with_this_runs_arguments_and_the_restart_marker) {
  MainWindow window(compose_window_services(Json{{"ui", Json{{"language", "en"}}}}, false, WindowEngine{false, std::nullopt, nullptr}));
  ASSERT_TRUE(window._restart_application_after_core_failure());
  ASSERT_EQ(arguments_.size(), 1U);
  EXPECT_EQ(arguments_.front(), (QStringList{"--debug", QString::fromUtf8(kMagnet)}));
  EXPECT_EQ(environments_.front().value(QString::fromLatin1(RESTART_ENV_VARIABLE)),
            QString::number(::getpid()));
  EXPECT_TRUE(window.allow_close());
}

TEST_F(CoreFailureRestartTest, a_copy_that_does_not_start_is_logged_and_reported) {
  starts_ = false;
  MainWindow window(compose_window_services(Json{{"ui", Json{{"language", "en"}}}}, false, WindowEngine{false, std::nullopt, nullptr}));
  EXPECT_FALSE(window._restart_application_after_core_failure());
  EXPECT_NE(app_log().find("App restart spawn failed after core crash: "), std::string::npos) << app_log();
}

}  // namespace
}  // namespace qm
