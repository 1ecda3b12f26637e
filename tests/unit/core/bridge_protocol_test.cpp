/*
 * Exercises the bridge to the engine process: the command table and its dispatcher, the null
 * engine, and the JSON forms of status, tracker, create and restore records. It also covers the
 * newline-framed wire decoder, the fast status-snapshot writer and reader, and the bridge error
 * texts. Most tests send commands through dispatch_command to a NullCore, so no engine is needed,
 * and check both the answers and the invalid_argument thrown for wrongly typed arguments.
 * Encodings are checked by round trip: to JSON, dumped, parsed, read back and dumped again to the
 * same text.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "core/bridge_errors.h"
#include "core/engine_dispatch.h"
#include "core/null_core.h"
#include "core/protocol_table.h"
#include "core/record_json.h"
#include "core/status_wire.h"
#include "core/wire_format.h"
#include "support/forwarding_engine.h"

namespace qm {
namespace {

// Every command of the table reaches an engine operation in the engine
// process, and the null engine gives an answer for it (only the adds and
// torrent creation fail, with the reason).
TEST(BridgeProtocolTest, every_command_has_a_dispatcher_and_a_null_engine_answer) {
  // The reason given here is the text this engine throws, so the catch below can tell its failures
  // from any others.
  NullCore engine("no engine here");
  std::set<std::string> names;
  // Each row needs a unique name, a dispatcher and a positive timeout.
  for (const CommandSpec& row : command_table()) {
    EXPECT_TRUE(names.insert(std::string(row.name)).second) << "duplicate " << row.name;
    EXPECT_TRUE(has_dispatcher(row.name)) << row.name;
    EXPECT_GT(row.timeout.count(), 0) << row.name;
    // Every command gets only a forty-character info_hash. An invalid_argument is not a
    // runtime_error, so a complaint about missing arguments would escape this catch and fail the
    // test.
    try {
      (void)dispatch_command(engine, row.name, Json{{"info_hash", std::string(40, 'a')}});
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "no engine here") << row.name;
      // Only the two add commands and the two creation commands may throw the null engine's
      // reason.
      EXPECT_TRUE(row.name == "add_torrent_file" || row.name == "add_magnet" ||
                  row.name == "create_torrent" || row.name == "begin_create_torrent")
          << row.name;
    }
  }
  EXPECT_TRUE(names.count("export_torrent_file"));
}

TEST(BridgeProtocolTest, table_rows_carry_the_documented_waits_and_failures) {
  // The snapshot command waits at most 250 ms, gives up on the lock after 10 ms and falls back to
  // a cached answer, while pause_torrent has no lock wait and raises.
  const CommandSpec& snapshot = command_spec("get_status_snapshot");
  EXPECT_EQ(snapshot.timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(snapshot.lock_wait, std::chrono::milliseconds(10));
  EXPECT_EQ(snapshot.on_failure, FailureResult::cached);
  EXPECT_EQ(command_spec("create_torrent").timeout, std::chrono::milliseconds(300000));
  EXPECT_EQ(command_spec("reset_disk_cache").lock_wait, std::chrono::milliseconds(50));
  EXPECT_EQ(command_spec("pause_torrent").on_failure, FailureResult::raised);
  EXPECT_FALSE(command_spec("pause_torrent").lock_wait.has_value());
  EXPECT_EQ(command_spec("shutdown").timeout, std::chrono::milliseconds(10000));
  // force_recheck_all is called on the engine directly in NullCoreTest but has no table row, so
  // the lookup returns nullptr.
  EXPECT_EQ(find_command("force_recheck_all"), nullptr);
}

TEST(BridgeProtocolTest, unknown_command_and_malformed_arguments_fail_with_clear_messages) {
  NullCore engine;
  try {
    (void)dispatch_command(engine, "format_disk", Json::object());
    FAIL() << "unknown command accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unknown command: format_disk");
  }
  // Each of these arguments is present but of the wrong type: a number as info_hash, a string as a
  // boolean, a string inside the priority list.
  EXPECT_THROW((void)dispatch_command(engine, "pause_torrent", Json{{"info_hash", 5}}),
               std::invalid_argument);
  EXPECT_THROW((void)dispatch_command(engine, "set_sequential", Json{{"info_hash", "x"}, {"enabled", "yes"}}),
               std::invalid_argument);
  EXPECT_THROW(
      (void)dispatch_command(engine, "set_file_priorities", Json{{"priorities", Json::array({1, "2"})}}),
      std::invalid_argument);
  // Missing and null arguments take the engine's defaults.
  EXPECT_EQ(dispatch_command(engine, "set_torrent_dht", Json{{"info_hash", "x"}}),
            (Json{{"dht_enabled", true}}));
  // A JSON null counts as missing, so DHT stays on; only an explicit false turns it off.
  EXPECT_EQ(dispatch_command(engine, "set_torrent_dht", Json{{"enabled", nullptr}}),
            (Json{{"dht_enabled", true}}));
  EXPECT_EQ(dispatch_command(engine, "set_torrent_dht", Json{{"enabled", false}}),
            (Json{{"dht_enabled", false}}));
}

// The files chosen in the add dialog travel with the add, so the engine
// process has them before the torrent starts.
TEST(BridgeProtocolTest, an_add_carries_its_file_priorities_through_the_dispatcher) {
  // Overrides only add_torrent_file and forwards every other call to a NullCore; seen records each
  // add's priorities in call order.
  struct Recording final : test::ForwardingEngine {
    Recording() : ForwardingEngine(std::make_unique<NullCore>()) {}
    std::string add_torrent_file(const std::string&, const AddTorrentFileOptions& options) override {
      seen.push_back(options.file_priorities);
      return std::string(40, 'b');
    }
    std::vector<std::vector<int>> seen;
  } engine;
  (void)dispatch_command(engine, "add_torrent_file", Json{{"path", "/x.torrent"}, {"file_priorities", {1, 0, 7}}});
  (void)dispatch_command(engine, "add_torrent_file", Json{{"path", "/x.torrent"}});
  // A missing file_priorities arrives as an empty list, while a string in its place is rejected.
  EXPECT_EQ(engine.seen, (std::vector<std::vector<int>>{{1, 0, 7}, {}}));
  EXPECT_THROW((void)dispatch_command(engine, "add_torrent_file",
                                      Json{{"path", "/x.torrent"}, {"file_priorities", "all"}}),
               std::invalid_argument);
}

// The adds throw the disabled reason; every other call shown here returns an empty, false or
// default answer instead of failing.
TEST(NullCoreTest, accepts_everything_and_does_nothing) {
  NullCore engine;
  EXPECT_EQ(engine.reason(), "Torrent core is disabled");
  try {
    (void)engine.add_magnet("magnet:?xt=urn:btih:" + std::string(40, 'a'));
    FAIL() << "add_magnet succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Torrent core is disabled");
  }
  EXPECT_THROW((void)engine.add_torrent_file("/x.torrent"), std::runtime_error);
  engine.pause_torrent("h");
  engine.set_global_limits(1, 2);
  engine.save_resume_data_all();
  engine.force_recheck_all();
  engine.shutdown();
  EXPECT_FALSE(engine.inspect_torrent_file("/x.torrent").has_value());
  EXPECT_FALSE(engine.force_recheck_torrent("h"));
  EXPECT_FALSE(engine.reset_disk_cache());
  EXPECT_FALSE(engine.trim_memory());
  EXPECT_FALSE(engine.export_torrent_file("h", "/tmp/x.torrent"));
  EXPECT_TRUE(engine.get_status_snapshot().empty());
  EXPECT_TRUE(engine.get_files("h").empty());
  EXPECT_TRUE(engine.append_trackers("h", {"udp://127.0.0.1:1"}).empty());
  EXPECT_TRUE(engine.get_peers("h").empty());
  EXPECT_TRUE(engine.handles().empty());
  // Without a value, set_torrent_dht answers with DHT on, the same as the default options.
  EXPECT_EQ(to_json(engine.get_torrent_options("h")), (Json{{"dht_enabled", true}}));
  EXPECT_EQ(to_json(engine.set_torrent_dht("h", false)), (Json{{"dht_enabled", false}}));
  EXPECT_EQ(to_json(engine.set_torrent_dht("h")), (Json{{"dht_enabled", true}}));
}

// A non-ASCII name and a five-billion-byte size must survive the trip; the wire object has twenty
// members with info_hash first.
TEST(RecordJsonTest, status_travels_as_its_twenty_fields_and_reads_back) {
  TorrentStatus status;
  status.info_hash = std::string(40, 'f');
  status.name = "Фильм";
  status.total_size = 5'000'000'000;
  status.progress = 0.5;
  status.eta_seconds = 77;
  status.state = "downloading";
  status.checking_progress = 0.25;
  status.is_seed = true;
  const Json wire = to_json(status);
  EXPECT_EQ(wire.size(), 20u);
  EXPECT_EQ(wire.begin().key(), "info_hash");
  // Dumping and parsing again makes the reader work on values that came back from text.
  const TorrentStatus back = status_from_json(parse_json(dump_compact(wire)));
  EXPECT_EQ(dump_compact(to_json(back)), dump_compact(wire));
}

// Each member of the wrong type takes a fixed fallback: a number as info_hash gives "", a string
// size gives 0, a null ETA gives -1, 1e12 peers clamps to INT_MAX, "yes" gives false and a string
// checking_progress gives -1.
TEST(RecordJsonTest, malformed_members_fall_back_to_defaults) {
  const Json wire =
      Json{{"info_hash", 7},    {"name", "n"},     {"total_size", "big"},     {"eta_seconds", nullptr},
           {"num_peers", 1e12}, {"paused", "yes"}, {"checking_progress", "x"}};
  const TorrentStatus status = status_from_json(wire);
  EXPECT_EQ(status.info_hash, "");
  EXPECT_EQ(status.name, "n");
  EXPECT_EQ(status.total_size, 0);
  EXPECT_EQ(status.eta_seconds, -1);
  EXPECT_EQ(status.num_peers, std::numeric_limits<int>::max());
  EXPECT_FALSE(status.paused);
  EXPECT_EQ(status.checking_progress, -1.0);
  // Of the number, the string and the empty object, only the object yields a status; a non-array
  // gives an empty list.
  EXPECT_TRUE(list_from_json(Json::array({1, "x", Json::object()}), &status_from_json).size() == 1);
  EXPECT_TRUE(list_from_json(Json("nope"), &status_from_json).empty());

  TrackerRecord tracker;
  tracker.url = "udp://127.0.0.1:1";
  tracker.seeds = 3;
  const Json tracker_wire = to_json(tracker);
  // An unset optional count is written as null and reads back as unset, while a set one keeps its
  // value.
  EXPECT_TRUE(tracker_wire["peers"].is_null());
  const TrackerRecord tracker_back = tracker_from_json(tracker_wire);
  EXPECT_EQ(tracker_back.seeds, std::optional<std::int64_t>(3));
  EXPECT_FALSE(tracker_back.peers.has_value());

  CreateTorrentOptions create;
  create.private_torrent = true;
  create.trackers = {"http://127.0.0.1/announce"};
  // private_torrent travels under the key "private" and reads back from it.
  EXPECT_EQ(to_json(create)["private"], true);
  EXPECT_TRUE(create_options_from_json(to_json(create)).private_torrent);
}

// A restore batch travels whole, one answer per request in order; a hold
// the reader does not know keeps the torrent paused rather than starting it.
TEST(RecordJsonTest, restore_requests_and_answers_travel_whole) {
  RestoreRequest request;
  request.info_hash = std::string(40, 'a');
  request.magnet = true;
  request.source = "magnet:?xt=urn:btih:" + request.info_hash;
  request.save_path = "/data/Загрузки";
  request.hold = RestoreHold::stop;
  request.dht_enabled = false;
  request.has_limits = true;
  request.dl_kb = 300;
  request.ul_kb = 40;
  request.trackers = {"http://127.0.0.1:1/announce"};
  const Json wire = parse_json(dump_compact(to_json(request)));
  // Every field set above, the Cyrillic save path included, must come back and dump to the same
  // text.
  EXPECT_EQ(dump_compact(to_json(restore_request_from_json(wire))), dump_compact(wire));

  // An unknown hold reads as pause, a missing limits member clears has_limits, and a null
  // dht_enabled reads as unset.
  Json odd = wire;
  odd["hold"] = "sprint";
  odd.erase("limits");
  odd["dht_enabled"] = nullptr;
  const RestoreRequest read = restore_request_from_json(odd);
  EXPECT_EQ(read.hold, RestoreHold::pause);
  EXPECT_FALSE(read.has_limits);
  EXPECT_FALSE(read.dht_enabled.has_value());

  RestoreAnswer answer;
  answer.result = RestoreResult::duplicate;
  answer.info_hash = request.info_hash;
  answer.reason = "already there";
  answer.total_size = 5'000'000'000;
  const RestoreAnswer back = restore_answer_from_json(to_json(answer));
  EXPECT_EQ(back.result, RestoreResult::duplicate);
  EXPECT_EQ(back.total_size, answer.total_size);
  // An unknown result string reads as refused.
  EXPECT_EQ(restore_answer_from_json(Json{{"result", "maybe"}}).result, RestoreResult::refused);

  // The null engine refuses each request with its reason and answers all of them.
  NullCore engine("no engine here");
  // Two requests give two answers in order, each refused with the engine's reason; one non-object
  // element or a non-array requests member fails the whole call.
  const Json answers = dispatch_command(engine, "restore_torrents", Json{{"requests", Json::array({wire, wire})}});
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[1]["result"], "refused");
  EXPECT_EQ(answers[1]["reason"], "no engine here");
  EXPECT_THROW((void)dispatch_command(engine, "restore_torrents", Json{{"requests", Json::array({wire, 5})}}),
               std::invalid_argument);
  EXPECT_THROW((void)dispatch_command(engine, "restore_torrents", Json{{"requests", "all"}}), std::invalid_argument);
}

TEST(WireFormatTest, records_split_across_reads_are_rebuilt_and_junk_lines_dropped) {
  // The first record's text holds a newline that the encoding must escape, so the stream holds
  // exactly four newline bytes: two record ends, the junk line's and the empty line.
  const std::string stream = encode_wire_record(Json{{"id", 1}, {"text", "line\nbreak"}}) + "not json\n\n" +
                             encode_wire_record(Json{{"id", 2}});
  EXPECT_EQ(std::count(stream.begin(), stream.end(), '\n'), 4);
  // Byte by byte, in reads that end inside and at the end of records, and all at once.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    WireDecoder decoder;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(decoder.feed(std::string_view(stream).substr(at, chunk), lines));
    }
    // The empty line yields nothing and the junk line is passed on as text that does not parse, so
    // three lines come out.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(parse_json(lines[0])["text"], "line\nbreak");
    EXPECT_TRUE(parse_json(lines[1]).is_discarded());
    EXPECT_EQ(response_id_of(lines[2]), std::optional<std::int64_t>(2));
  }
  // The id is found even when it is not the first member.
  EXPECT_EQ(response_id_of(R"({"ok":true,"id":7})"), std::optional<std::int64_t>(7));
  EXPECT_FALSE(response_id_of("not json").has_value());
}

// Each chunk is 1 MiB with no newline; before 300 MiB the decoder is expected to return false and
// emit no partial line.
TEST(WireFormatTest, overlong_line_breaks_the_stream) {
  WireDecoder decoder;
  std::vector<std::string> lines;
  const std::string chunk(std::size_t{1} << 20, 'x');
  bool healthy = true;
  for (int i = 0; i < 300 && healthy; ++i) healthy = decoder.feed(chunk, lines);
  EXPECT_FALSE(healthy);
  EXPECT_TRUE(lines.empty());
}

// The snapshot's own writer and reader agree with the general encoding,
// including names that need escaping or are not valid UTF-8.
TEST(StatusWireTest, snapshot_fast_path_matches_the_general_encoding) {
  // The three records cover quotes, backslashes, control bytes, a sum that is not exactly 0.3, a
  // nine-trillion size, invalid UTF-8, a huge double and the paused and checking flags.
  std::vector<TorrentStatus> statuses(3);
  statuses[0].info_hash = std::string(40, 'a');
  statuses[0].name = "Фильм \"quoted\" \\ tab\t nl\n \x01";
  statuses[0].progress = 0.1 + 0.2;
  statuses[0].total_size = 9'000'000'000'000;
  statuses[0].eta_seconds = -1;
  statuses[1].name = std::string("bad \xff\xfe utf8");
  statuses[1].ratio = 1e300;
  statuses[1].paused = true;
  statuses[2].checking = true;
  statuses[2].checking_progress = 0.5;

  // The fast writer's output must parse to the same JSON as the general encoding of the same
  // response with id 12.
  const std::string fast = encode_status_snapshot_response(Json(12), statuses);
  const std::string general =
      encode_wire_record(Json{{"id", 12}, {"ok", true}, {"result", to_json_list(statuses)}});
  EXPECT_EQ(parse_json(fast), parse_json(general));
  ASSERT_EQ(fast.back(), '\n');

  // The trailing newline is cut before decoding; each status must match what the general reader
  // makes of the general encoding, and the first name must come back unchanged.
  const auto decoded = decode_status_snapshot_response(std::string_view(fast).substr(0, fast.size() - 1));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->id, std::optional<std::int64_t>(12));
  EXPECT_TRUE(decoded->ok);
  ASSERT_EQ(decoded->statuses.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(to_json(decoded->statuses[i]), to_json(status_from_json(parse_json(general)["result"][i])));
  }
  EXPECT_EQ(decoded->statuses[0].name, statuses[0].name);
}

TEST(StatusWireTest, snapshot_reader_takes_odd_records_like_the_general_reader) {
  const std::string line =
      R"({"id":3,"ok":true,"result":[{"info_hash":1,"name":"n","total_size":2.9,"num_peers":1e12,)"
      R"("extra":{"nested":[1,{"name":"inner"}]},"paused":"yes","eta_seconds":null},5,{"state":"seeding"}]})";
  // The element 5 is skipped and the nested extra member is read past, so two statuses remain,
  // each equal to what status_from_json makes of the same object.
  const auto decoded = decode_status_snapshot_response(line);
  ASSERT_TRUE(decoded.has_value());
  const Json general = parse_json(line)["result"];
  ASSERT_EQ(decoded->statuses.size(), 2u);
  EXPECT_EQ(to_json(decoded->statuses[0]), to_json(status_from_json(general[0])));
  EXPECT_EQ(to_json(decoded->statuses[1]), to_json(status_from_json(general[2])));
  EXPECT_EQ(decoded->statuses[0].name, "n");

  // A failed response keeps ok false, no result list and its error text; a truncated line gives no
  // value at all.
  const auto failed = decode_status_snapshot_response(R"({"id":4,"ok":false,"error":"boom"})");
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_FALSE(failed->result_is_list);
  EXPECT_EQ(failed->error, "boom");
  EXPECT_FALSE(decode_status_snapshot_response(R"({"id":4,"ok":tru)").has_value());
}

TEST(WireFormatTest, bridge_errors_carry_their_exact_texts) {
  EXPECT_STREQ(CoreProcessNotRunning().what(), "Core process is not running.");
  // message() is expected to hold only the first line, "boom", without the traceback after it.
  const CoreCommandError error("boom\nTraceback: worker_main -> dispatch_command -> x");
  EXPECT_EQ(error.message(), "boom");
}

}  // namespace
}  // namespace qm
