// The one restart routine of the program, seen through its starter: what the
// started copy gets, and what happens when it does not start.
#include "utils/app_restart.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include "support/temp_root.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {
namespace {

struct StartedCopy {
  QString program;
  QStringList arguments;
  QString working_directory;
  QProcessEnvironment environment;
};

class AppRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_restart_starter([this](QProcess& process) {
      started_.push_back(
          {process.program(), process.arguments(), process.workingDirectory(), process.processEnvironment()});
      return starts_;
    });
  }
  void TearDown() override { set_restart_starter({}); }

  test::TempRoot root_;
  bool starts_ = true;
  std::vector<StartedCopy> started_;
};

TEST_F(AppRestartTest, the_copy_is_this_executable_with_the_given_arguments_and_the_restart_marker) {
  struct Case {
    std::vector<std::string> arguments;
    QStringList expected;
  };
  const Case cases[] = {
      {{}, {}},  // after a backup has been restored
      {{"--debug", "magnet:?xt=urn:btih:x&dn=Фильм"}, {"--debug", "magnet:?xt=urn:btih:x&dn=Фильм"}},
  };
  for (const Case& c : cases) {
    started_.clear();
    ASSERT_TRUE(_restart_app(c.arguments));
    ASSERT_EQ(started_.size(), 1U);
    const StartedCopy& copy = started_.front();
    EXPECT_EQ(copy.program, qs(path_text(executable_path())));
    EXPECT_EQ(copy.arguments, c.expected);
    EXPECT_EQ(copy.working_directory, qs(path_text(executable_path().parent_path())));
    // The marker makes the copy wait for this instance's shutdown instead of
    // handing itself over to it.
    EXPECT_EQ(copy.environment.value(QString::fromLatin1(RESTART_ENV_VARIABLE)), QString::number(::getpid()));
  }
}

TEST_F(AppRestartTest, a_copy_that_does_not_start_is_tried_once_more_and_then_reported) {
  starts_ = false;
  std::string error;
  EXPECT_FALSE(_restart_app({}, &error));
  EXPECT_EQ(started_.size(), 2U);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace qm
