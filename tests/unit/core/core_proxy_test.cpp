// The bridge's own rules over a scripted channel: the start handshake, junk
// and stale lines on the response stream, answers parked for later
// exchanges and their bound, time-outs, the busy lock and the end of the
// other side. The bridge against the real engine process is in
// core_proxy_process_test.cpp.
#include "core/core_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge_errors.h"
#include "support/scripted_channel.h"
#include "support/wait.h"
#include "utils/json.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::ScriptedChannel;
using Lines = ScriptedChannel::Lines;

// Throws if the request has no "id" or it is not an integer.
std::int64_t id_of(const Json& request) { return request.at("id").get<std::int64_t>(); }

// A bridge over `channel`; `script` keeps a pointer to the channel the bridge owns.
std::unique_ptr<CoreProxy> bridge_over(std::unique_ptr<ScriptedChannel> channel, ScriptedChannel*& script,
                                       std::chrono::milliseconds ready_timeout = 2s) {
  // Takes the raw pointer before the move; it stays valid for as long as the bridge owns the
  // channel.
  script = channel.get();
  // The bool is true, which the start test checks arrives as "debug": true in the start record.
  return std::make_unique<CoreProxy>(std::move(channel), Json{{"save_path", "/tmp/x"}}, true, ready_timeout);
}

// --- Start -------------------------------------------------------------------------------

struct StartCase {
  const char* name;
  // Lines the channel delivers as soon as the bridge starts, before any request.
  Lines on_start;
  bool ended = false;             // the other side is gone before the bridge starts
  const char* error = nullptr;    // nothing: the bridge starts
};

TEST(CoreProxyScriptTest, the_ready_record_decides_the_start) {
  // Only a ready record as the very first line starts the bridge; junk before it fails the start,
  // although later exchanges skip junk. A failure record without text falls back to a generic
  // message.
  const StartCase cases[] = {
      {"ready", {ScriptedChannel::ready_line()}},
      {"engine not built", {ScriptedChannel::error_line(0, "libtorrent is not installed")}, false,
       "libtorrent is not installed"},
      {"failure without a text", {R"({"id":0,"ok":false})"}, false, "Core failed to initialize"},
      {"no answer", {}, false, "Core process failed to start."},
      {"junk first", {"Segmentation fault", ScriptedChannel::ready_line()}, false, "Core process failed to start."},
      {"an answer that is not the ready record", {ScriptedChannel::answer_line(1, true)}, false,
       "Core process failed to start."},
      {"gone before the start", {}, true, "Core process failed to start."},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script: no request is ever answered, only the start lines are delivered.
    auto channel = std::make_unique<ScriptedChannel>(ScriptedChannel::Script{}, c.on_start);
    if (c.ended) channel->end();
    ScriptedChannel* script = nullptr;
    if (c.error == nullptr) {
      const auto proxy = bridge_over(std::move(channel), script);
      // The start record carries the configuration and the debug flag given to bridge_over.
      EXPECT_EQ(script->start_record(), (Json{{"config", Json{{"save_path", "/tmp/x"}}}, {"debug", true}}));
      EXPECT_TRUE(proxy->process_alive());
      continue;
    }
    try {
      (void)bridge_over(std::move(channel), script, 300ms);
      ADD_FAILURE() << "the bridge started";
    } catch (const CoreStartError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// --- The response stream ---------------------------------------------------------------------

struct StreamCase {
  const char* name;
  Lines before;  // lines that arrive before the exchange's own answer; "ID" stands for its id + 1
  // How many answers must remain parked after the exchange.
  std::size_t parked = 0;
};

TEST(CoreProxyScriptTest, lines_that_are_not_the_answer_are_skipped_and_the_exchange_gets_its_own) {
  // Every line here is skipped without failing the exchange; only the answer to a later id is
  // kept, parked for that exchange.
  const StreamCase cases[] = {
      {"not JSON", {"Traceback (most recent call last):"}},
      {"cut-off record", {R"({"id":)"}},
      {"JSON without an id", {R"({"ok":true,"result":1})"}},
      {"a list", {"[1,2,3]"}},
      {"an id that is text", {R"({"id":"1","ok":true,"result":"wrong"})"}},
      {"an empty record", {"{}"}},
      {"the ready record again", {ScriptedChannel::ready_line()}},
      {"a stale id", {ScriptedChannel::answer_line(-4, "stale")}},
      {"several at once", {"garbage", R"({"id":)", ScriptedChannel::answer_line(0, "stale")}},
      {"an answer to a later exchange", {"ID"}, 1},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel* script = nullptr;
    const auto proxy = bridge_over(std::make_unique<ScriptedChannel>([&c](const Json& request) {
      Lines lines;
      for (const std::string& line : c.before) {
        // "ID" becomes an answer to the next exchange's id; for request id 1 that is an answer
        // with id 2.
        lines.push_back(line == "ID" ? ScriptedChannel::answer_line(id_of(request) + 1, "later") : line);
      }
      lines.push_back(ScriptedChannel::answer_line(id_of(request), "magnet:?xt=urn:btih:own"));
      return lines;
    }), script);
    EXPECT_EQ(proxy->make_magnet(std::string(40, 'a')), std::optional<std::string>("magnet:?xt=urn:btih:own"));
    // Only the "ID" case leaves one answer parked.
    EXPECT_EQ(proxy->pending_count(), c.parked);
    EXPECT_TRUE(proxy->process_alive());
  }
}

TEST(CoreProxyScriptTest, an_answer_that_comes_after_its_time_out_is_dropped_by_the_next_exchange) {
  ScriptedChannel* script = nullptr;
  const auto proxy = bridge_over(std::make_unique<ScriptedChannel>([](const Json& request) -> Lines {
    // No answer, so the call times out with its answer still owed.
    if (request.at("cmd") == "create_torrent") return {};  // the engine is still busy with it
    // The late answer comes first, on the stream the next exchange reads.
    return {ScriptedChannel::answer_line(id_of(request) - 1, "/late.torrent"),
            ScriptedChannel::answer_line(id_of(request), "magnet:?xt=urn:btih:own")};
  }), script);
  try {
    (void)proxy->call("create_torrent", Json{{"source_path", "/data"}}, 50ms);
    ADD_FAILURE() << "an exchange without an answer returned";
  } catch (const CoreTimeoutError& e) {
    EXPECT_STREQ(e.what(), "Core response timeout.");
  }
  // Uses the default time-out; the stale answer is skipped before its own arrives.
  EXPECT_EQ(proxy->call("make_magnet", Json{{"info_hash", std::string(40, 'a')}}), Json("magnet:?xt=urn:btih:own"));
  // The stale answer was dropped, not parked.
  EXPECT_EQ(proxy->pending_count(), 0u);
}

TEST(CoreProxyScriptTest, answers_parked_for_later_exchanges_are_bounded_and_serve_their_exchange) {
  // The first exchange meets answers to the next 69 exchanges before its
  // own: only the newest 64 (ids 7 to 70) are kept.
  constexpr std::int64_t LAST = 70;
  // 70 - 64 + 1 = 7: ids 2 to 6 are the five oldest and are evicted, while ids 7 to 70 are kept.
  constexpr std::int64_t FIRST_KEPT = LAST - 64 + 1;
  ScriptedChannel* script = nullptr;
  const auto proxy = bridge_over(std::make_unique<ScriptedChannel>([](const Json& request) -> Lines {
    const std::int64_t id = id_of(request);
    if (id == 1) {
      Lines lines;
      // Answers for ids 2 to 70, 69 in all, arrive before the first exchange's own.
      for (std::int64_t later = 2; later <= LAST; ++later) {
        lines.push_back(ScriptedChannel::answer_line(later, "parked " + std::to_string(later)));
      }
      lines.push_back(ScriptedChannel::answer_line(1, "own 1"));
      return lines;
    }
    // The engine answers again only what the bridge no longer keeps.
    if (id < FIRST_KEPT) return {ScriptedChannel::answer_line(id, "own " + std::to_string(id))};
    // Ids 7 and up get no new answer and can be served only from the parked ones.
    return {};
  }), script);
  // Request id 1 receives "own 1" after parking the newest 64 of the 69 early answers.
  EXPECT_EQ(proxy->call("make_magnet", Json::object(), 2s), Json("own 1"));
  EXPECT_EQ(proxy->pending_count(), 64u);
  // Five exchanges, ids 2 to 6, each read a fresh answer from the stream.
  for (std::int64_t id = 2; id < FIRST_KEPT; ++id) {
    EXPECT_EQ(proxy->call("make_magnet", Json::object(), 2s), Json("own " + std::to_string(id)));
  }
  // Id 7 is served from its parked answer, which removes it and leaves 63.
  EXPECT_EQ(proxy->call("make_magnet", Json::object(), 2s), Json("parked " + std::to_string(FIRST_KEPT)));
  EXPECT_EQ(proxy->pending_count(), 63u);
}

// --- Failures of one exchange ------------------------------------------------------------------

enum class Failure { timeout, not_running, command };

struct FailureCase {
  const char* name;
  // Lines the channel writes back after receiving the request.
  Lines answer;         // what the engine writes back
  bool ends_after_send; // the other side ends once it has the request
  bool ended_before;    // the other side is gone before the request
  Failure failure;
  // The expected what() text, or for command failures the expected message().
  const char* text;
};

TEST(CoreProxyScriptTest, a_failed_exchange_raises_what_happened) {
  const FailureCase cases[] = {
      {"no answer in time", {}, false, false, Failure::timeout, "Core response timeout."},
      {"only junk in time", {"junk", "{}"}, false, false, Failure::timeout, "Core response timeout."},
      {"the engine ends without answering", {}, true, false, Failure::not_running, "Core process is not running."},
      {"the engine is gone before the request", {}, false, true, Failure::not_running,
       "Core process is not running."},
      {"the engine refuses", {ScriptedChannel::error_line(1, "Torrent not found\nTraceback: dispatch")}, false, false,
       Failure::command, "Torrent not found"},
      {"its answer cut off", {R"({"id":1,"ok":true,"result":)"}, false, false, Failure::command,
       "Unreadable response from the engine process"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel* script = nullptr;
    // Captures `script` by reference because it is set only once bridge_over has run.
    const auto proxy = bridge_over(std::make_unique<ScriptedChannel>([&c, &script](const Json&) {
      if (c.ends_after_send) script->end();
      return c.answer;
    }), script);
    // Ends the other side after the start, so only the request meets a closed channel.
    if (c.ended_before) script->end();
    try {
      (void)proxy->call("pause_torrent", Json{{"info_hash", std::string(40, 'a')}}, 100ms);
      ADD_FAILURE() << "the exchange succeeded";
    } catch (const CoreTimeoutError& e) {
      EXPECT_EQ(c.failure, Failure::timeout) << e.what();
      EXPECT_STREQ(e.what(), c.text);
    } catch (const CoreProcessNotRunning& e) {
      EXPECT_EQ(c.failure, Failure::not_running) << e.what();
      EXPECT_STREQ(e.what(), c.text);
    } catch (const CoreCommandError& e) {
      EXPECT_EQ(c.failure, Failure::command) << e.what();
      // Only the part before "\nTraceback: " is the message.
      EXPECT_EQ(e.message(), c.text);
    }
    // A request that found the engine gone was never written.
    EXPECT_EQ(script->requests().size(), c.ended_before ? 0u : 1u);
    // Time-outs and command failures leave the other side alive; only its end marks the process as
    // not running.
    EXPECT_EQ(proxy->process_alive(), !c.ends_after_send && !c.ended_before);
  }
}

TEST(CoreProxyScriptTest, a_long_exchange_makes_the_tick_fall_back_to_its_last_snapshot) {
  const std::string hash(40, 'b');
  ScriptedChannel* script = nullptr;
  const auto proxy = bridge_over(std::make_unique<ScriptedChannel>([&hash](const Json& request) -> Lines {
    if (request.at("cmd") == "get_status_snapshot") {
      // Snapshot and debug requests are answered at once so that their caches can be primed.
      return {ScriptedChannel::answer_line(id_of(request), Json::array({Json{{"info_hash", hash}, {"name", "one"}}}))};
    }
    if (request.at("cmd") == "get_session_debug") {
      return {ScriptedChannel::answer_line(id_of(request), Json{{"listen_port", 6881}})};
    }
    return {};  // create_torrent: answered by the test when it chooses
  }), script);
  // Primes the snapshot and debug caches that the fallback reads later.
  ASSERT_EQ(proxy->get_status_snapshot().size(), 1u);
  ASSERT_EQ(proxy->get_session_debug().value("listen_port", 0), 6881);

  // A 30 s time-out, so the call waits until the test pushes its answer.
  std::thread long_call([&] { (void)proxy->call("create_torrent", Json{{"source_path", "/data"}}, 30s); });
  // The long exchange holds the lock once its request is out.
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto sent = script->requests();
        return !sent.empty() && sent.back().at("cmd") == "create_torrent";
      },
      10s, 1ms));
  try {
    (void)proxy->call("get_status_snapshot");
    ADD_FAILURE() << "the snapshot went past the held lock";
  } catch (const CoreTimeoutError& e) {
    EXPECT_STREQ(e.what(), "Core busy lock timeout.");
  }
  // The typed getters serve the cached snapshot, its handles, and the cached debug record.
  const auto during = proxy->get_status_snapshot();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].info_hash, hash);
  EXPECT_EQ(proxy->handles(), std::set<std::string>{hash});
  EXPECT_EQ(proxy->get_session_debug().value("listen_port", 0), 6881);

  // Releases the long exchange by answering its request id.
  script->push(ScriptedChannel::answer_line(id_of(script->requests().back()), "/out.torrent"));
  long_call.join();
  // The long exchange consumed its own answer, so nothing stays parked.
  EXPECT_EQ(proxy->pending_count(), 0u);
}

// --- The end ----------------------------------------------------------------------------------------

TEST(CoreProxyScriptTest, shutdown_asks_the_engine_then_ends_it_once_and_dropping_the_bridge_ends_it_too) {
  {
    ScriptedChannel* script = nullptr;
    auto proxy = bridge_over(std::make_unique<ScriptedChannel>([](const Json& request) -> Lines {
      // Answers every request with a null result.
      return {ScriptedChannel::answer_line(id_of(request), nullptr)};
    }), script);
    // Shutdown sends one "shutdown" request, then ends the other side exactly once.
    proxy->shutdown();
    ASSERT_EQ(script->requests().size(), 1u);
    EXPECT_EQ(script->requests()[0].at("cmd"), "shutdown");
    EXPECT_EQ(script->end_peer_calls(), 1);
    EXPECT_FALSE(proxy->process_alive());
    EXPECT_THROW(proxy->resume_torrent(std::string(40, 'a')), CoreProcessNotRunning);
    // A second shutdown sends nothing and does not end the other side again.
    proxy->shutdown();
    EXPECT_EQ(script->requests().size(), 1u);
    EXPECT_EQ(script->end_peer_calls(), 1);
  }
  {
    // Dropped without a shutdown, the bridge still ends the other side.
    int ended = 0;
    // A default channel, with no answer script.
    auto channel = std::make_unique<ScriptedChannel>();
    channel->set_end_peer_observer([&ended] { ++ended; });
    ScriptedChannel* script = nullptr;
    auto proxy = bridge_over(std::move(channel), script);
    proxy.reset();
    // The destructor alone ended the other side once.
    EXPECT_EQ(ended, 1);
  }
}

}  // namespace
}  // namespace qm
