// The global limits against the program's own engine process, read back
// through the bridge from the engine's session settings: a tray preset is
// stored, saved and in force at once; an active quiet-hours window wins
// over it on the same call and gives it back when it ends; an unreadable
// stored quiet-hours list neither stops the tick nor is rewritten.
#include "core/core_proxy.h"
#include "session/engine_source.h"
#include "session/schedule/download_manager.h"
#include "session/window_settings.h"
#include "support/loopback_config.h"
#include "support/program_engine.h"
#include "support/temp_root.h"
#include "utils/config.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

class FixedClock final : public LocalClock {
 public:
  [[nodiscard]] QDateTime now() const override { return at; }
  void set(int hour, int minute) { at = QDateTime(QDate(2026, 3, 14), QTime(hour, minute)); }
  QDateTime at = QDateTime(QDate(2026, 3, 14), QTime(12, 0));
};

class GlobalLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = test::loopback_engine_config(root_.path() / "Downloads");
    config_["global_download_limit_kb"] = 0;
    config_["global_upload_limit_kb"] = 0;
    proxy_ = std::make_unique<CoreProxy>(config_, false, test::program_engine_options(root_.path() / "app"));
    source_ = std::make_unique<FixedEngineSource>(*proxy_);
    manager_ = std::make_unique<DownloadManager>(config_, settings_, *source_, clock_);
  }
  void TearDown() override { proxy_->shutdown(); }

  // The engine's limits in KiB/s, as its session reports them.
  [[nodiscard]] std::pair<int, int> engine_limits() {
    const Json debug = proxy_->get_session_debug();
    return {debug.value("download_rate_limit", -1) / 1024, debug.value("upload_rate_limit", -1) / 1024};
  }

  test::TempRoot root_;
  Json config_;
  WindowSettings settings_{config_};
  FixedClock clock_;
  std::unique_ptr<CoreProxy> proxy_;
  std::unique_ptr<FixedEngineSource> source_;
  std::unique_ptr<DownloadManager> manager_;
};

TEST_F(GlobalLimitsTest, a_tray_preset_is_in_force_at_once_and_remembered) {
  EXPECT_EQ(engine_limits(), std::make_pair(0, 0));
  manager_->_set_limit_from_tray(LimitKind::download, 512);
  manager_->_set_limit_from_tray(LimitKind::upload, 64);
  EXPECT_EQ(engine_limits(), std::make_pair(512, 64));
  const Json stored = load_config();
  EXPECT_EQ(stored.value("global_download_limit_kb", -1), 512);
  EXPECT_EQ(stored.value("global_upload_limit_kb", -1), 64);
  EXPECT_EQ(checked_preset(config_, LimitKind::download), 512);

  // The engine's default limits are now the configured ones: a scheduler
  // that gives the defaults back restores 512/64, not unlimited.
  proxy_->set_global_limits(1, 1);
  proxy_->restore_global_limits();
  EXPECT_EQ(engine_limits(), std::make_pair(512, 64));

  // The banner's reset lifts both.
  manager_->reset_global_limits();
  EXPECT_EQ(engine_limits(), std::make_pair(0, 0));
  EXPECT_EQ(load_config().value("global_download_limit_kb", -1), 0);
}

TEST_F(GlobalLimitsTest, an_active_quiet_hours_window_wins_over_a_preset_until_it_ends) {
  config_["scheduler"] = Json{{"enabled", true},
                              {"quiet_hours", Json::array({Json{{"from", "23:00"}, {"to", "06:00"},
                                                                {"dl_kb", 100}, {"ul_kb", 30}}})}};
  clock_.set(23, 30);
  manager_->tick();
  EXPECT_EQ(engine_limits(), std::make_pair(100, 30));
  // The preset is stored and sent, and the window's limits come back on the same call.
  manager_->_set_limit_from_tray(LimitKind::download, 512);
  EXPECT_EQ(engine_limits(), std::make_pair(100, 30));
  EXPECT_EQ(config_["global_download_limit_kb"], 512);
  clock_.set(5, 59);
  manager_->tick();
  EXPECT_EQ(engine_limits(), std::make_pair(100, 30));
  clock_.set(6, 0);
  manager_->tick();
  EXPECT_EQ(engine_limits(), std::make_pair(512, 0));
}

TEST_F(GlobalLimitsTest, an_unreadable_quiet_hours_list_schedules_nothing_and_stays_as_stored) {
  const Json unreadable = Json::array({"23:00-06:00", Json{{"from", "late"}, {"to", "06:00"}}});
  config_["scheduler"] = Json{{"enabled", true}, {"quiet_hours", unreadable}};
  manager_->_set_limit_from_tray(LimitKind::upload, 128);
  clock_.set(23, 30);
  for (int tick = 0; tick < 3; ++tick) EXPECT_NO_THROW(manager_->tick());
  EXPECT_EQ(engine_limits(), std::make_pair(0, 128));
  EXPECT_EQ(load_config()["scheduler"]["quiet_hours"], unreadable);
}

}  // namespace
}  // namespace qm
