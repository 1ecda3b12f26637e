// The engine host with fakes in place of engine processes: which engine the
// window gets at start, what a dead engine process leads to (an in-place
// restart that works, or one that fails and leaves the null engine with the
// user's choice), and which failures of a request count as a dead engine.
// The host with the real engine process is exercised by the window tests.
#include "session/engine_host.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bridge_errors.h"
#include "core/core_proxy.h"
#include "core/null_core.h"
#include "support/forwarding_engine.h"
#include "support/scripted_channel.h"
#include "support/wait.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::ScriptedChannel;

// A bridge whose other side is a script that answers every request; the
// test ends that side to play a dead engine process.
struct ScriptedBridge {
  ScriptedBridge() {
    auto owned = std::make_unique<ScriptedChannel>([](const Json& request) -> ScriptedChannel::Lines {
      return {ScriptedChannel::answer_line(request.at("id").get<std::int64_t>(), Json::array())};
    });
    channel = owned.get();
    bridge = std::make_unique<CoreProxy>(std::move(owned), Json::object(), false, 2s);
  }
  ScriptedChannel* channel = nullptr;
  std::unique_ptr<CoreProxy> bridge;
};

// Starts what the test lined up: a scripted bridge, or a failure.
class FakeStarter final : public EngineStarter {
 public:
  struct Outcome {
    bool starts = true;
    std::string failure = "Core process failed to start.";
  };
  std::unique_ptr<EngineInterface> start_engine_process() override {
    ++process_starts;
    return next();
  }
  std::unique_ptr<EngineInterface> make_in_process_engine() override {
    ++in_process_starts;
    return next();
  }

  std::deque<Outcome> outcomes;
  std::vector<ScriptedChannel*> channels;  // of the bridges started, in order
  int process_starts = 0;
  int in_process_starts = 0;

 private:
  std::unique_ptr<EngineInterface> next() {
    const Outcome outcome = outcomes.empty() ? Outcome{false, "nothing lined up"} : outcomes.front();
    if (!outcomes.empty()) outcomes.pop_front();
    if (!outcome.starts) throw CoreStartError(outcome.failure);
    ScriptedBridge started;
    channels.push_back(started.channel);
    return std::move(started.bridge);
  }
};

// What the host told the window.
struct Observed {
  explicit Observed(EngineHost& host) {
    QObject::connect(&host, &EngineHost::restore_wanted, [this] { ++restores; });
    QObject::connect(&host, &EngineHost::engine_replaced, [this] { ++replaced; });
    QObject::connect(&host, &EngineHost::restarted, [this] { ++restarted; });
    QObject::connect(&host, &EngineHost::restart_failed, [this] { ++restart_failed; });
    QObject::connect(&host, &EngineHost::failure_prompt_wanted,
                     [this](const std::string& message) { prompts.push_back(message); });
  }
  int restores = 0;
  int replaced = 0;
  int restarted = 0;
  int restart_failed = 0;
  std::vector<std::string> prompts;
};

class EngineHostTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ensure_core_application(); }

  // A host over the handed bridge, with the fake starter; `starter` stays usable.
  std::unique_ptr<EngineHost> host_over_handed() {
    auto owned = std::make_unique<FakeStarter>();
    starter = owned.get();
    auto host = std::make_unique<EngineHost>(handed.bridge.get(), std::nullopt, false, std::move(owned),
                                             EngineHost::Texts{});
    return host;
  }

  ScriptedBridge handed;
  FakeStarter* starter = nullptr;
};

// --- Which engine the window gets -------------------------------------------------------------

struct TakeoverCase {
  const char* name;
  bool handed;
  std::optional<std::string> reason;
  bool core_enabled;
  bool in_process_starts;
  bool null_engine;
  std::optional<std::string> core_error;
  int restores;
};

TEST_F(EngineHostTest, takeover_settles_on_the_handed_engine_its_own_engine_or_the_null_engine_with_the_reason) {
  const TakeoverCase cases[] = {
      {"handed engine", true, std::nullopt, false, false, false, std::nullopt, 1},
      {"own engine", false, std::nullopt, true, true, false, std::nullopt, 1},
      {"own engine fails", false, std::nullopt, true, false, true, std::string("nothing lined up"), 0},
      {"--no-core", false, std::nullopt, false, false, true, std::string("Torrent core disabled by --no-core"), 0},
      {"start failure reason", false, std::string("Core process failed to start."), false, false, true,
       std::string("Core process failed to start."), 0},
  };
  for (const TakeoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<FakeStarter>();
    FakeStarter& fake = *owned;
    if (c.in_process_starts) fake.outcomes.push_back({});
    ScriptedBridge launched;
    EngineHost host(c.handed ? launched.bridge.get() : nullptr, c.reason, c.core_enabled, std::move(owned),
                    EngineHost::Texts{});
    Observed seen(host);
    host.finish_takeover();
    // Everything the takeover queued for the next turns has run.
    ASSERT_TRUE(test::pump_queued());
    EXPECT_EQ(host.is_null_engine(), c.null_engine);
    EXPECT_EQ(host.core_error(), c.core_error);
    EXPECT_EQ(seen.restores, c.restores);
    EXPECT_EQ(fake.in_process_starts, c.core_enabled ? 1 : 0);
    EXPECT_EQ(fake.process_starts, 0);
    if (c.handed) {
      EXPECT_EQ(&host.engine(), launched.bridge.get());
    }
    if (c.null_engine) {
      ASSERT_NE(dynamic_cast<NullCore*>(&host.engine()), nullptr);
      EXPECT_EQ(dynamic_cast<NullCore*>(&host.engine())->reason(), c.core_error.value_or(""));
    }
    EXPECT_TRUE(seen.prompts.empty());
  }
}

// --- A dead engine process --------------------------------------------------------------------------

TEST_F(EngineHostTest, a_dead_engine_process_is_restarted_in_place_and_its_session_restored) {
  auto host = host_over_handed();
  Observed seen(*host);
  host->finish_takeover();
  ASSERT_TRUE(test::pump_until([&] { return seen.restores == 1; }));
  EXPECT_FALSE(host->check_process_alive()) << "a live engine is left alone";

  starter->outcomes.push_back({});
  handed.channel->end();
  EXPECT_TRUE(host->check_process_alive());
  EXPECT_EQ(starter->process_starts, 1);
  EXPECT_EQ(host->restart_attempts(), 1);
  EXPECT_FALSE(host->restart_in_progress());
  EXPECT_EQ(seen.restarted, 1);
  EXPECT_EQ(seen.restart_failed, 0);
  ASSERT_EQ(starter->channels.size(), 1u);
  EXPECT_NE(&host->engine(), handed.bridge.get());
  EXPECT_TRUE(dynamic_cast<CoreProxy&>(host->engine()).process_alive());
  // The old bridge was shut down before the new one started.
  EXPECT_EQ(handed.channel->end_peer_calls(), 1);
  ASSERT_TRUE(test::pump_until([&] { return seen.restores == 2; }));
  EXPECT_EQ(host->core_error(), std::nullopt);
  EXPECT_TRUE(seen.prompts.empty());
  EXPECT_FALSE(host->check_process_alive());

  // The new engine dies too: one more restart.
  starter->outcomes.push_back({});
  starter->channels.back()->end();
  EXPECT_TRUE(host->check_process_alive());
  EXPECT_EQ(host->restart_attempts(), 2);
  ASSERT_TRUE(test::pump_until([&] { return seen.restores == 3; }));
}

TEST_F(EngineHostTest, a_restart_that_fails_leaves_the_null_engine_and_asks_the_user_once) {
  auto host = host_over_handed();
  Observed seen(*host);
  host->finish_takeover();
  ASSERT_TRUE(test::pump_until([&] { return seen.restores == 1; }));

  starter->outcomes.push_back({false, "Core process failed to start."});
  handed.channel->end();
  EXPECT_TRUE(host->check_process_alive());
  EXPECT_EQ(starter->process_starts, 1);
  EXPECT_TRUE(host->is_null_engine());
  EXPECT_EQ(host->core_error(), std::optional<std::string>("Core process is not running."));
  EXPECT_EQ(seen.restart_failed, 1);
  EXPECT_EQ(seen.restarted, 0);
  EXPECT_EQ(seen.prompts, (std::vector<std::string>{"Core process failed to start."}));
  EXPECT_FALSE(host->restart_in_progress());

  // The null engine serves from now on: requests work, no restart is tried
  // again, and nothing more is restored.
  EXPECT_EQ(host->request([](EngineInterface& engine) { engine.pause_torrent(std::string(40, 'a')); }),
            std::nullopt);
  EXPECT_FALSE(host->check_process_alive());
  ASSERT_TRUE(test::pump_queued());
  EXPECT_EQ(starter->process_starts, 1);
  EXPECT_EQ(seen.restores, 1);
  EXPECT_EQ(seen.prompts.size(), 1u);
}

// --- Which failures of a request mean a dead engine --------------------------------------------------

// The handed engine: its pause fails with what the test chose.
class FailingEngine final : public test::ForwardingEngine {
 public:
  explicit FailingEngine(std::function<void()> fail)
      : ForwardingEngine(std::make_unique<NullCore>()), fail_(std::move(fail)) {}
  void pause_torrent(const std::string&) override { fail_(); }

 private:
  std::function<void()> fail_;
};

struct RequestCase {
  const char* name;
  std::function<void()> fail;
  std::optional<std::string> returned;
  bool restarts;
};

TEST_F(EngineHostTest, only_the_not_running_failure_restarts_the_engine_and_every_failure_comes_back_as_text) {
  const RequestCase cases[] = {
      {"done", [] {}, std::nullopt, false},
      {"dead engine process", [] { throw CoreProcessNotRunning(); }, std::string("Core process is not running."),
       true},
      // The same words from the engine itself (a torrent's own error) are no dead process.
      {"engine error with the same words", [] { throw CoreCommandError("Core process is not running."); },
       std::string("Core process is not running."), false},
      {"time-out", [] { throw CoreTimeoutError("Core response timeout."); }, std::string("Core response timeout."),
       false},
      {"other failure", [] { throw std::runtime_error("disk full"); }, std::string("disk full"), false},
      {"not an exception", [] { throw 42; }, std::string("unknown error"), false},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    FailingEngine failing(c.fail);
    auto owned = std::make_unique<FakeStarter>();
    FakeStarter& fake = *owned;
    fake.outcomes.push_back({});
    EngineHost host(&failing, std::nullopt, false, std::move(owned), EngineHost::Texts{});
    Observed seen(host);
    host.finish_takeover();
    ASSERT_TRUE(test::pump_queued());
    EXPECT_EQ(host.request([](EngineInterface& engine) { engine.pause_torrent(std::string(40, 'a')); }), c.returned);
    EXPECT_EQ(fake.process_starts, c.restarts ? 1 : 0);
    EXPECT_EQ(host.restart_attempts(), c.restarts ? 1 : 0);
    EXPECT_EQ(&host.engine() != &failing, c.restarts);
    EXPECT_FALSE(host.is_null_engine());
    ASSERT_TRUE(test::pump_queued());
    EXPECT_EQ(seen.restores, c.restarts ? 2 : 1);
    EXPECT_TRUE(seen.prompts.empty());
  }
}

}  // namespace
}  // namespace qm
