#pragma once
// The one QApplication of a window test. It exists before any fixture: a
// fixture's members (a portable install, a session) would otherwise make a
// plain core application first, and windows would never reach the screen.
#include <QApplication>

#include <gtest/gtest.h>

namespace qm::test {

inline QApplication& app() {
  static int argc = 1;
  static char name[] = "quillmere_window_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: tearing a GUI application down during static
  // destruction crashes once Qt's own statics are gone.
  static auto* instance = new QApplication(argc, argv);
  return *instance;
}

class GuiApplicationEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { (void)app(); }
};

[[maybe_unused]] inline ::testing::Environment* const gui_environment =
    ::testing::AddGlobalTestEnvironment(new GuiApplicationEnvironment);

}  // namespace qm::test
