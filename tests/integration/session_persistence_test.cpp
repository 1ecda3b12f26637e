// Session persistence against the real engine and real files: a quit and a
// restart keep every torrent with its holds, limits, name, queue place and
// downloaded data; a download caught half-way by a quit carries on from its
// resume data and completes from a real seeder; magnet torrents come back
// from the metadata a seeder sent; a window process killed mid-run leaves a
// valid database with its torrents.
#include "core/engine/torrent_core.h"
#include "core/null_core.h"
#include "core/engine/resume_store.h"
#include "recording_engine.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "session/engine_source.h"
#include "session/persistence/restore_runner.h"
#include "session/persistence/session_persistence.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"
#include "utils/sqlite_db.h"
#include "utils/state_backup.h"
#include "utils/state_db.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TorrentBuilder;
using test::wait_until;
using namespace std::chrono_literals;

constexpr std::size_t KiB = 1024;

// `swarm`: engines of one test share 127.0.0.1, so peers are told apart by port.
TorrentCoreOptions engine_options(bool swarm = false) {
  TorrentCoreOptions options;
  options.route_probes = false;
  options.allow_peers_sharing_an_address = swarm;
  return options;
}

std::unique_ptr<test::RecordingEngine> make_engine(const Json& config, bool swarm = false) {
  return std::make_unique<test::RecordingEngine>(std::make_unique<TorrentCore>(config, engine_options(swarm)));
}

std::optional<TorrentStatus> status_of(EngineInterface& engine, const std::string& hash) {
  for (TorrentStatus& status : engine.get_status_snapshot()) {
    if (status.info_hash == hash) return status;
  }
  return std::nullopt;
}

// The window side: runtime state, the store, the writer and the persistence
// over one engine, with a clock the test moves.
struct Window {
  // `reader`: reads the store's state keys in place of the database.
  explicit Window(EngineInterface& e, Json cfg, SessionStore::StateReader reader = {})
      : engine(&e), config(std::move(cfg)) {
    store = std::make_unique<SessionStore>();
    store->set_state_reader(std::move(reader));
    persistence = std::make_unique<SessionPersistence>(
        runtime, *store, std::make_unique<SessionStoreAsyncWriter>(*store), engines, config);
    persistence->set_clock([this] { return clock; });
    persistence->set_queue_listener(&queue_steps);
    persistence->_load_session_entries();
  }
  // The orderly shutdown's share: persist, flush, engine down, close the writer.
  void quit() {
    clock += 10.0;
    persistence->_persist_current_session();
    EXPECT_TRUE(persistence->_flush_session_save());
    engine->shutdown();
    persistence->_close_session_writer();
  }
  Json& entry(const std::string& hash) { return runtime._session_entries.at(hash); }

  // Counts the queue steps a restore asks for.
  struct QueueSteps final : RestoredQueueListener {
    void queues_restored() override { ++count; }
    int count = 0;
  };
  EngineInterface* engine;
  FixedEngineSource engines{*engine};
  Json config;
  double clock = 1000.0;
  QueueSteps queue_steps;
  ListRuntimeState runtime;
  std::unique_ptr<SessionStore> store;
  std::unique_ptr<SessionPersistence> persistence;
};

TorrentBuilder local_torrent(const std::string& name, std::uint32_t seed) {
  return TorrentBuilder::single_file(name, test::pattern_data(64 * KiB, seed)).piece_length(16 * KiB);
}

class SessionPersistenceTest : public ::testing::Test {
 protected:
  // A torrent file nobody else has: it sits in the engine without peers.
  std::pair<std::string, std::string> local_file(const std::string& name, std::uint32_t seed) {
    const TorrentBuilder builder = local_torrent(name, seed);
    const fs::path file = root_.path() / "in" / (name + ".torrent");
    builder.write_torrent(file);
    return {builder.build().info_hash, path_text(file)};
  }
  std::string add_local(Window& w, const std::string& name, std::uint32_t seed) {
    const auto [hash, file] = local_file(name, seed);
    AddTorrentFileOptions options;
    options.force_recheck = false;
    EXPECT_EQ(w.engine->add_torrent_file(file, options), hash);
    w.persistence->_remember_torrent(hash, file, "", path_text(downloads()));
    return hash;
  }
  fs::path downloads() const { return root_.path() / "Downloads"; }

  test::TempRoot root_;
};

// --- Restart with holds, limits, names, queue places and partial data ------------

TEST_F(SessionPersistenceTest, quit_and_restart_keep_holds_limits_names_queue_and_downloaded_data) {
  // Half of the data is on disk: the engine finds it by checking once.
  const TorrentBuilder partial =
      TorrentBuilder::single_file("partial.bin", test::pattern_data(1024 * KiB, 7)).piece_length(32 * KiB);
  const std::string partial_hash = partial.build().info_hash;
  const fs::path partial_file = root_.path() / "in" / "partial.torrent";
  partial.write_torrent(partial_file);
  const fs::path data_file = downloads() / "partial.bin";
  test::write_bytes(data_file, partial.files().front().data.substr(0, 512 * KiB));

  const Json config = test::loopback_engine_config(downloads());
  std::int64_t done_at_quit = 0;
  std::string paused, stopped, limited, q1, q2, q3;
  {
    auto engine = make_engine(config);
    Window w(*engine, config);
    AddTorrentFileOptions options;
    options.seed_if_exists = true;
    ASSERT_EQ(engine->add_torrent_file(path_text(partial_file), options), partial_hash);
    w.persistence->_remember_torrent(partial_hash, path_text(partial_file), "", path_text(downloads()),
                                     Json::array({"http://127.0.0.1:1/announce", "[DHT]"}));
    ASSERT_TRUE(wait_until([&] { auto s = status_of(*engine, partial_hash); return s && !s->checking && s->total_wanted_done >= 512 * 1024; }, 20s));
    w.runtime.holds.pause(partial_hash);
    engine->pause_torrent(partial_hash);

    paused = add_local(w, "paused", 1);
    w.runtime.holds.pause(paused);
    engine->pause_torrent(paused);
    stopped = add_local(w, "stopped", 2);
    w.runtime.holds.stop(stopped);
    engine->stop_torrent(stopped);
    limited = add_local(w, "limited", 3);
    w.entry(limited)["limits"] = Json{{"dl", 300}, {"ul", 40}};
    w.entry(limited)["custom_name"] = "Renamed one";
    engine->set_torrent_limits(limited, 300, 40);
    q1 = add_local(w, "queued1", 4);
    q2 = add_local(w, "queued2", 5);
    q3 = add_local(w, "queued3", 6);
    w.runtime.holds.set_queues({q2, q3, q1}, {});
    w.runtime.holds.hold_for_queue(q3);
    w.runtime.holds.hold_for_queue(q1);
    done_at_quit = status_of(*engine, partial_hash)->total_wanted_done;
    w.quit();
    EXPECT_GE(engine->resume_saves, 1);
    const Json& stored = w.entry(q3);
    EXPECT_EQ(entry_text(stored, "queue_kind"), "download");
    EXPECT_EQ(entry_integer(stored, "queue_pos"), 2);
    EXPECT_TRUE(entry_flag(stored, "queue_paused"));
    EXPECT_EQ(w.entry(partial_hash)["trackers"], Json::array({"http://127.0.0.1:1/announce"}));
  }
  // A byte changed on disk is noticed only by a full check: restored from
  // its resume data the torrent keeps what it had.
  std::string data = test::read_bytes(data_file);
  data[1000] = static_cast<char>(data[1000] ^ 0x55);
  test::write_bytes(data_file, data);

  auto engine = make_engine(config);
  Window w(*engine, config);
  ASSERT_EQ(w.runtime._session_entries.size(), 7U);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().loaded, 7);
  EXPECT_EQ(w.persistence->last_restore().relocated, 0);
  EXPECT_EQ(engine->handles().size(), 7U);

  EXPECT_EQ(w.runtime.holds.paused_user(), (HashSet{partial_hash, paused}));
  EXPECT_EQ(w.runtime.holds.stopped_user(), HashSet{stopped});
  EXPECT_EQ(w.runtime.holds.download_queue(), (std::vector<std::string>{q2, q3, q1}));
  EXPECT_EQ(w.runtime.holds.paused_queue(), (HashSet{q1, q2, q3}));
  EXPECT_EQ(w.queue_steps.count, 1);
  EXPECT_EQ(engine->limits[limited], std::make_pair(300, 40));
  EXPECT_EQ(engine->limits.count(paused), 0U);
  EXPECT_EQ(w.persistence->_resolve_display_name("limited", limited), "Renamed one");
  EXPECT_EQ(w.persistence->_resolve_display_name("(loading metadata)", paused), "paused");
  EXPECT_TRUE(status_of(*engine, paused)->paused);
  EXPECT_TRUE(status_of(*engine, stopped)->paused);

  bool checked = false;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto s = status_of(*engine, partial_hash);
        if (s && s->state == "checking_files") checked = true;
        return s && !s->checking && s->total_wanted_done >= done_at_quit;
      },
      10s));
  EXPECT_FALSE(checked);
  EXPECT_EQ(status_of(*engine, partial_hash)->total_wanted_done, done_at_quit);
  EXPECT_TRUE(status_of(*engine, partial_hash)->paused);
  engine->shutdown();
}

// --- Edge cases of the restore ---------------------------------------------------------

TEST_F(SessionPersistenceTest, restore_orders_queues_holds_marked_torrents_and_keeps_entries_it_cannot_load) {
  const Json config = test::loopback_engine_config(downloads());
  const auto [h_place2, f_place2] = local_file("place2", 11);
  const auto [h_none, f_none] = local_file("none", 12);
  const auto [h_place1, f_place1] = local_file("place1", 13);
  const auto [h_missing, f_missing] = local_file("missing", 14);
  const auto [h_gone, f_gone] = local_file("gone", 15);
  fs::remove(f_gone);
  const std::string dl = path_text(downloads());
  auto torrent_entry = [&](const std::string& path) {
    return Json{{"type", "torrent"}, {"path", path}, {"save_path", dl}, {"paused", false}, {"stopped", false}};
  };
  Json stored = Json::object();
  stored[h_place2] = torrent_entry(f_place2);
  stored[h_place2]["queue_kind"] = "download";
  stored[h_place2]["queue_pos"] = 2;
  stored[h_none] = torrent_entry(f_none);
  stored[h_none]["queue_kind"] = "download";
  stored[h_place1] = torrent_entry(f_place1);
  stored[h_place1]["queue_kind"] = "download";
  stored[h_place1]["queue_pos"] = 1;
  stored[h_place1]["future_field"] = Json{{"kept", true}};
  stored[h_missing] = torrent_entry(f_missing);
  stored[h_missing]["stopped"] = true;
  stored[h_missing]["missing_deleted"] = true;
  stored[h_gone] = torrent_entry(f_gone);
  stored[h_gone]["custom_name"] = "Gone";
  stored["ffffffffffffffffffffffffffffffffffffffff"] = Json{{"type", "webseed"}, {"path", "x"}};
  SessionStore().save(stored);

  auto engine = make_engine(config);
  Window w(*engine, config);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().entries, 6);
  EXPECT_EQ(w.persistence->last_restore().loaded, 4);
  EXPECT_EQ(w.runtime.holds.download_queue(), (std::vector<std::string>{h_place1, h_place2, h_none}));

  // Stopped and missing: paused, not stopped, and marked.
  EXPECT_EQ(w.runtime.holds.paused_user(), HashSet{h_missing});
  EXPECT_TRUE(w.runtime.holds.stopped_user().empty());
  EXPECT_TRUE(w.runtime._missing_deleted_hashes.count(h_missing));
  EXPECT_TRUE(w.runtime.has_missing_mark(h_missing));
  EXPECT_TRUE(status_of(*engine, h_missing)->paused);

  // What could not be loaded is saved again exactly as it was.
  EXPECT_EQ(engine->handles().count(h_gone), 0U);
  ASSERT_TRUE(w.persistence->_flush_session_save());
  const Json saved = SessionStore().load();
  EXPECT_EQ(dump_sorted(saved[h_gone]), dump_sorted(stored[h_gone]));
  EXPECT_EQ(dump_sorted(saved["ffffffffffffffffffffffffffffffffffffffff"]),
            dump_sorted(stored["ffffffffffffffffffffffffffffffffffffffff"]));
  EXPECT_EQ(saved[h_place1]["future_field"], Json({{"kept", true}}));
  std::vector<std::string> order;
  for (const auto& item : saved.items()) order.push_back(item.key());
  EXPECT_EQ(order.front(), h_place2);
  engine->shutdown();
}

TEST_F(SessionPersistenceTest, restore_falls_back_to_the_stored_copy_and_rechecks_relocated_data) {
  const Json config = test::loopback_engine_config(downloads());
  const TorrentBuilder builder = local_torrent("moved", 21);
  const std::string hash = builder.build().info_hash;
  SessionStore store;
  builder.write_torrent(store.torrent_path_for(hash));
  builder.write_payload(downloads());
  Json stored = Json::object();
  stored[hash] = Json{{"type", "torrent"}, {"path", path_text(root_.path() / "old" / "moved.torrent")},
                      {"save_path", path_text(downloads())}, {"paused", false}, {"stopped", false}};
  store.save(stored);

  auto engine = make_engine(config);
  Window w(*engine, config);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().relocated, 1);
  EXPECT_EQ(entry_text(w.entry(hash), "path"), store.torrent_path_for(hash));
  EXPECT_TRUE(wait_until([&] { auto s = status_of(*engine, hash); return s && s->is_seed; }, 20s));
  engine->shutdown();
}

TEST_F(SessionPersistenceTest, one_batch_restores_every_good_entry_and_reports_each_bad_one) {
  const Json config = test::loopback_engine_config(downloads());
  const auto [h_held, f_held] = local_file("held", 31);
  const auto [h_run, f_run] = local_file("running", 32);
  const auto [h_corrupt, f_corrupt] = local_file("corrupt", 33);
  test::write_bytes(f_corrupt, "d4:infoi1ee-not-a-torrent");
  const std::string h_copyless = "1111111111111111111111111111111111111111";
  // The same torrent as `held`, stored under another hash.
  const std::string h_duplicate = "2222222222222222222222222222222222222222";
  const std::string h_magnet = "3333333333333333333333333333333333333333";
  const std::string dl = path_text(downloads());
  auto torrent_entry = [&](const std::string& path, bool paused) {
    return Json{{"type", "torrent"}, {"path", path}, {"save_path", dl}, {"paused", paused}, {"stopped", false}};
  };
  Json stored = Json::object();
  stored[h_held] = torrent_entry(f_held, true);
  stored[h_held]["queue_kind"] = "download";
  stored[h_held]["queue_pos"] = 2;
  stored[h_copyless] = torrent_entry(path_text(root_.path() / "gone.torrent"), false);
  stored[h_corrupt] = torrent_entry(f_corrupt, false);
  stored[h_duplicate] = torrent_entry(f_held, false);
  stored[h_run] = torrent_entry(f_run, false);
  stored[h_run]["queue_kind"] = "download";
  stored[h_run]["queue_pos"] = 1;
  stored[h_run]["limits"] = Json{{"dl", 120}, {"ul", 30}};
  stored[h_run]["dht_enabled"] = false;
  stored[h_magnet] = Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + h_magnet + "&dn=waiting"},
                          {"save_path", dl}, {"paused", true}, {"stopped", false}};
  SessionStore().save(stored);

  auto engine = make_engine(config);
  Window w(*engine, config);
  w.persistence->_restore_session();
  const SessionRestoreReport& report = w.persistence->last_restore();
  // Everything that could be sent went to the engine in one request.
  EXPECT_EQ(engine->restore_batches, std::vector<std::size_t>{5});
  EXPECT_EQ(report.entries, 6);
  EXPECT_EQ(report.loaded, 3);
  EXPECT_EQ(report.failed, 2);  // the corrupt file and the duplicate
  EXPECT_EQ(report.skipped, 3);
  EXPECT_EQ(engine->handles(), (std::set<std::string>{h_held, h_run, h_magnet}));

  // Holds, queue places and limits came back with them.
  EXPECT_EQ(w.runtime.holds.paused_user(), (HashSet{h_held, h_magnet}));
  EXPECT_EQ(w.runtime.holds.download_queue(), (std::vector<std::string>{h_run, h_held}));
  EXPECT_TRUE(status_of(*engine, h_held)->paused);
  EXPECT_TRUE(status_of(*engine, h_magnet)->paused);
  EXPECT_FALSE(status_of(*engine, h_run)->paused) << status_of(*engine, h_run)->state << " " << dump_compact(engine->get_debug_snapshot()[1]);
  EXPECT_EQ(engine->limits[h_run], std::make_pair(120, 30));

  // What could not be loaded stays stored as it was.
  ASSERT_TRUE(w.persistence->_flush_session_save());
  const Json saved = SessionStore().load();
  for (const std::string& hash : {h_copyless, h_corrupt, h_duplicate}) {
    EXPECT_EQ(dump_sorted(saved[hash]), dump_sorted(stored[hash])) << hash;
  }
  engine->shutdown();
}

// A hand-off between two batches adds a stored torrent before the restore
// reaches it: the entry counts as restored, with its hold and limits.
TEST_F(SessionPersistenceTest, a_torrent_added_while_the_restore_runs_is_taken_as_restored) {
  const Json config = test::loopback_engine_config(downloads());
  const auto [hash, file] = local_file("handed", 51);
  Json stored = Json::object();
  stored[hash] = Json{{"type", "torrent"}, {"path", file}, {"save_path", path_text(downloads())},
                      {"paused", true}, {"stopped", false}, {"limits", Json{{"dl", 70}, {"ul", 7}}}};
  SessionStore().save(stored);

  auto engine = make_engine(config);
  Window w(*engine, config);
  ASSERT_EQ(engine->add_torrent_file(file), hash);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().loaded, 1);
  EXPECT_EQ(w.persistence->last_restore().failed, 0);
  EXPECT_EQ(w.runtime.holds.paused_user(), HashSet{hash});
  EXPECT_EQ(engine->limits[hash], std::make_pair(70, 7));
  engine->shutdown();
}

TEST_F(SessionPersistenceTest, batched_restore_draws_after_the_first_batch_and_keeps_queue_order_across_batches) {
  test::ensure_core_application();
  const Json config = test::loopback_engine_config(downloads());
  constexpr int COUNT = static_cast<int>(RESTORE_BATCH_SIZE) * 2 + 17;
  Json stored = Json::object();
  std::vector<std::string> queue;
  for (int i = 0; i < COUNT; ++i) {
    const auto [hash, file] = local_file("t" + std::to_string(i), 100 + static_cast<std::uint32_t>(i));
    stored[hash] = Json{{"type", "torrent"}, {"path", file}, {"save_path", path_text(downloads())},
                        {"paused", i % 2 == 0}, {"stopped", false}};
    // Queue places run against the stored order, across batch boundaries.
    if (i % 50 == 0) {
      stored[hash]["queue_kind"] = "download";
      stored[hash]["queue_pos"] = COUNT - i;
      queue.insert(queue.begin(), hash);
    }
  }
  SessionStore().save(stored);

  auto engine = make_engine(config);
  Window w(*engine, config);
  RestoreRunner runner(*w.persistence);
  std::size_t in_engine_at_first = 0;
  bool finished = false;
  QObject::connect(&runner, &RestoreRunner::first_batch_restored, [&] { in_engine_at_first = engine->handles().size(); });
  QObject::connect(&runner, &RestoreRunner::finished, [&] { finished = true; });
  runner.start();
  // The first batch is in before the event loop turns; the rest follow.
  EXPECT_EQ(in_engine_at_first, RESTORE_BATCH_SIZE);
  EXPECT_TRUE(runner.running());
  // A periodic pass meanwhile leaves the stored queue places alone: the
  // restored entries get their queues only at the end.
  w.clock += 100.0;
  w.persistence->_persist_current_session();
  ASSERT_TRUE(w.persistence->_flush_session_save());
  EXPECT_EQ(SessionStore().load()[queue.back()]["queue_kind"], "download");
  // The event loop brings the next batch; the orderly shutdown finishes the rest at once.
  ASSERT_TRUE(test::pump_until([&] { return engine->restore_batches.size() >= 2; }, 60s));
  runner.finish_now();
  EXPECT_FALSE(finished);
  EXPECT_FALSE(runner.running());
  EXPECT_EQ(engine->restore_batches, (std::vector<std::size_t>{RESTORE_BATCH_SIZE, RESTORE_BATCH_SIZE, 17}));
  EXPECT_EQ(w.persistence->last_restore().loaded, COUNT);
  EXPECT_EQ(w.runtime.holds.download_queue(), queue);
  EXPECT_EQ(w.runtime.holds.paused_user().size(), static_cast<std::size_t>((COUNT + 1) / 2));
  engine->shutdown();
}

TEST_F(SessionPersistenceTest, data_of_a_moved_download_folder_is_found_by_the_restore_and_seeds_from_there) {
  const Json config = test::loopback_engine_config(downloads());
  const TorrentBuilder builder = local_torrent("moved-away", 41);
  const std::string hash = builder.build().info_hash;
  const fs::path file = root_.path() / "in" / "moved-away.torrent";
  builder.write_torrent(file);
  const fs::path old_folder = root_.path() / "Old downloads";
  builder.write_payload(old_folder);
  {
    auto engine = make_engine(config);
    Window w(*engine, config);
    AddTorrentFileOptions options;
    options.save_path = path_text(old_folder);
    options.seed_if_exists = true;
    ASSERT_EQ(engine->add_torrent_file(path_text(file), options), hash);
    w.persistence->_remember_torrent(hash, path_text(file), "", path_text(old_folder));
    ASSERT_TRUE(wait_until([&] { auto s = status_of(*engine, hash); return s && s->is_seed && !s->checking; }, 20s));
    w.quit();
  }
  // The user renamed the whole folder while the program was closed.
  const fs::path new_folder = root_.path() / "Загрузки 2026";
  fs::rename(old_folder, new_folder);

  auto engine = make_engine(config);
  Window w(*engine, config);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().loaded, 1);
  EXPECT_EQ(w.persistence->last_restore().relocated, 1);
  EXPECT_EQ(entry_text(w.entry(hash), "save_path"), path_text(new_folder));
  EXPECT_EQ(engine->get_torrent_save_path(hash), path_text(new_folder));
  EXPECT_TRUE(wait_until([&] { auto s = status_of(*engine, hash); return s && s->is_seed && !s->checking; }, 20s));
  // No data was written at the old place.
  EXPECT_FALSE(fs::exists(old_folder / "moved-away"));
  engine->shutdown();
}

// --- The periodic pass ------------------------------------------------------------------

TEST_F(SessionPersistenceTest, periodic_pass_adopts_unknown_torrents_keeps_counters_rising_and_spaces_its_work) {
  const Json config = test::loopback_engine_config(downloads());
  auto engine = make_engine(config);
  Window w(*engine, config);
  const std::string known = add_local(w, "known", 31);
  const auto [stranger, stranger_file] = local_file("stranger", 32);
  const auto [removed, removed_file] = local_file("removed", 33);
  AddTorrentFileOptions options;
  options.force_recheck = false;
  engine->add_torrent_file(stranger_file, options);
  engine->add_torrent_file(removed_file, options);
  w.runtime._removed_rows[removed] = 1e12;
  w.entry(known)["uploaded_total"] = 5'000'000'000LL;
  w.entry(known)["downloaded_total"] = 7;

  w.persistence->_persist_current_session();
  EXPECT_EQ(engine->resume_saves, 1);
  ASSERT_TRUE(w.runtime._session_entries.count(stranger));
  // Its metadata is there, so the new magnet entry is promoted in the same pass.
  EXPECT_EQ(w.entry(stranger)["type"], "torrent");
  EXPECT_EQ(entry_text(w.entry(stranger), "path"), w.store->torrent_path_for(stranger));
  EXPECT_EQ(w.runtime._session_entries.count(removed), 0U);
  EXPECT_EQ(entry_integer(w.entry(known), "uploaded_total"), 5'000'000'000LL);
  EXPECT_EQ(entry_integer(w.entry(known), "total_size"), 64 * 1024);
  EXPECT_EQ(entry_integer(w.entry(known), "downloaded_total"), 7);

  // Within 4 s nothing happens; after that the holds are copied in; resume
  // data is asked for again only 25 s after the last time.
  w.runtime.holds.pause(known);
  w.clock += 3.0;
  w.persistence->_persist_current_session();
  EXPECT_FALSE(entry_flag(w.entry(known), "paused"));
  w.clock += 2.0;
  w.persistence->_persist_current_session();
  EXPECT_TRUE(entry_flag(w.entry(known), "paused"));
  EXPECT_EQ(engine->resume_saves, 1);
  w.clock += 21.0;
  w.persistence->_persist_current_session();
  EXPECT_EQ(engine->resume_saves, 2);

  // Forgetting drops the entry and its stored copy, never the user's source file.
  const std::string copy = entry_text(w.entry(known), "path");
  ASSERT_TRUE(fs::is_regular_file(copy));
  w.persistence->_remove_session(known);
  EXPECT_EQ(w.runtime._session_entries.count(known), 0U);
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_TRUE(w.persistence->_flush_session_save());
  EXPECT_FALSE(SessionStore().load().contains(known));
  engine->shutdown();
}

TEST_F(SessionPersistenceTest, adding_again_keeps_custom_name_limits_and_verdict_but_resets_counters) {
  const Json config = test::loopback_engine_config(downloads());
  auto engine = make_engine(config);
  Window w(*engine, config);
  const std::string hash = add_local(w, "again", 41);
  w.entry(hash)["custom_name"] = "Mine";
  w.entry(hash)["limits"] = Json{{"dl", 0}, {"ul", 12}};
  w.entry(hash)["vt_status"] = "warning";
  w.entry(hash)["uploaded_total"] = 99;
  w.entry(hash)["trackers"] = Json::array({"http://127.0.0.1:1/announce"});
  const auto [unused, file] = local_file("again", 41);
  w.persistence->_remember_torrent(hash, file, "", "");
  const Json& e = w.entry(hash);
  EXPECT_EQ(e["custom_name"], "Mine");
  EXPECT_EQ(e["limits"], Json({{"dl", 0}, {"ul", 12}}));
  EXPECT_EQ(e["vt_status"], "warning");
  EXPECT_EQ(e["uploaded_total"], 0);
  EXPECT_EQ(e["trackers"], Json::array({"http://127.0.0.1:1/announce"}));
  EXPECT_EQ(e["save_path"], path_text(downloads()));
  EXPECT_EQ(e["path"], w.store->torrent_path_for(hash));
  EXPECT_TRUE(e["dht_enabled"].is_boolean());
  engine->shutdown();
}

// --- Saving ---------------------------------------------------------------------------

TEST_F(SessionPersistenceTest, every_save_stores_the_map_as_it_is_now_in_stored_order_and_form) {
  // Saves share unchanged entries with the previous save: changes made
  // through the window, made to the map directly, and removals must all
  // reach the database, written exactly as the map holds them.
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  const std::string c(40, 'c');
  Json stored = Json::object();
  stored[b] = Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + b}, {"total_size", 5}};
  stored[a] = Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + a}, {"name", "Торрент"}};
  stored[c] = Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + c}};
  SessionStore().save(stored);

  NullCore engine;
  Window w(engine, test::loopback_engine_config(downloads()));
  auto saved_text = [&] {
    EXPECT_TRUE(w.persistence->_flush_session_save());
    return dump_compact(SessionStore().load());
  };
  w.persistence->_schedule_session_save();
  EXPECT_EQ(saved_text(), dump_compact(stored));

  w.entry(b)["total_size"] = 5.0;  // equal as JSON, written differently
  w.entry(a)["custom_name"] = "Mine";
  w.runtime.holds.pause(c);
  w.persistence->_update_session_state(c);
  const std::string after_changes = saved_text();
  EXPECT_EQ(after_changes, dump_compact(w.persistence->session_document()));
  EXPECT_NE(after_changes.find("\"total_size\":5.0"), std::string::npos);
  EXPECT_NE(after_changes.find("\"custom_name\":\"Mine\""), std::string::npos);

  w.persistence->_remove_session(b);
  w.persistence->_remember_torrent(std::string(40, 'd'), "", "magnet:?xt=urn:btih:" + std::string(40, 'd'), "");
  (void)saved_text();
  const Json reloaded = SessionStore().load();
  std::vector<std::string> order;
  for (const auto& item : reloaded.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{a, c, std::string(40, 'd')}));
  EXPECT_EQ(dump_compact(reloaded), dump_compact(w.persistence->session_document()));
}

// --- A stored session that cannot be read -----------------------------------------------

// How the stored list becomes unreadable.
enum class Spoil {
  reads_fail,     // the database fails every read of the row (a lock past the busy time-out)
  not_a_map,      // the row holds JSON of another shape
  truncated_json  // the row holds text that is not JSON
};

std::optional<std::string> stored_session_text(const fs::path& database) {
  SqliteConnection connection(database, SqliteOpenOptions{.read_only = true});
  SqliteStatement select = connection.prepare("SELECT value FROM app_state WHERE key = 'session'");
  if (!select.step()) return std::nullopt;
  return select.column_text(0);
}

void store_session_text(const std::string& text) {
  SqliteConnection connection(data_path({"app.db"}), SqliteOpenOptions{});
  connection.prepare("UPDATE app_state SET value = ?1 WHERE key = 'session'").bind(1, text).run();
}

std::vector<BackupEntry> unreadable_session_backups() {
  std::vector<BackupEntry> found = list_backups(data_path({BACKUP_FOLDER_NAME}));
  std::erase_if(found, [](const BackupEntry& b) { return b.reason != BACKUP_REASON_SESSION_UNREADABLE; });
  return found;
}

class UnreadableSessionTest : public SessionPersistenceTest, public ::testing::WithParamInterface<Spoil> {};

TEST_P(UnreadableSessionTest, list_loads_empty_and_is_backed_up_once_before_the_first_save_over_it) {
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  Json old_list = Json::object();
  old_list[a] = Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + a}, {"custom_name", "Старый"}};
  old_list[b] = Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + b}};
  SessionStore().save(old_list);
  if (GetParam() == Spoil::not_a_map) store_session_text(dump_compact(Json::array({old_list})));
  if (GetParam() == Spoil::truncated_json) store_session_text(dump_compact(old_list).substr(0, 60));
  const fs::path database = data_path({"app.db"});
  const std::optional<std::string> old_text = stored_session_text(database);
  ASSERT_TRUE(old_text);

  int failed_reads = 0;
  SessionStore::StateReader reader;
  if (GetParam() == Spoil::reads_fail) {
    reader = [&](const std::string& key) {
      if (key != "session") return read_state_value_checked(key, database);
      ++failed_reads;
      return StateRead{StateReadStatus::failed, Json(), "database is locked"};
    };
  }
  const Json config = test::loopback_engine_config(downloads());
  std::string added;
  {
    auto engine = make_engine(config);
    Window w(*engine, config, reader);
    if (GetParam() == Spoil::reads_fail) {
      EXPECT_EQ(failed_reads, SESSION_READ_ATTEMPTS);
    }
    EXPECT_TRUE(w.runtime._session_entries.empty());
    const std::optional<std::string> notice = w.persistence->take_unreadable_session_notice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find(path_text(data_path({BACKUP_FOLDER_NAME}))), std::string::npos) << *notice;
    EXPECT_FALSE(w.persistence->take_unreadable_session_notice());  // told once

    // Start-up and the periodic pass change nothing: the row stays as it is,
    // and no backup is made while nothing is written.
    w.persistence->_restore_session();
    w.persistence->_persist_current_session();
    ASSERT_TRUE(w.persistence->_flush_session_save());
    EXPECT_EQ(stored_session_text(database), old_text);
    EXPECT_TRUE(unreadable_session_backups().empty());

    // The user adds a torrent; every later save goes over the row.
    added = add_local(w, "new", 11);
    ASSERT_TRUE(w.persistence->_flush_session_save());
    w.persistence->_schedule_session_save();
    w.quit();
  }
  const Json saved = SessionStore().load();
  ASSERT_EQ(saved.size(), 1U);
  EXPECT_TRUE(saved.contains(added));
  // One backup, taken before the first save: it still holds the old row.
  const std::vector<BackupEntry> backups = unreadable_session_backups();
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_EQ(stored_session_text(backups.front().path), old_text);
  EXPECT_EQ(backups.front().reason_label_en, "Unreadable session");

  // Read normally the next time: the new torrent comes back, nothing is told
  // and no further backup is made.
  {
    auto engine = make_engine(config);
    Window w(*engine, config);
    EXPECT_FALSE(w.persistence->take_unreadable_session_notice());
    w.persistence->_restore_session();
    EXPECT_EQ(engine->handles(), std::set<std::string>{added});
    w.persistence->_schedule_session_save();
    w.quit();
  }
  EXPECT_EQ(unreadable_session_backups().size(), 1U);

  // The way back: restoring the backup brings the old row back as it was.
  ASSERT_TRUE(restore_backup(backups.front().path, database));
  EXPECT_EQ(stored_session_text(database), old_text);
  if (GetParam() == Spoil::reads_fail) {
    EXPECT_EQ(dump_compact(SessionStore().load()), dump_compact(old_list));
  }
}

INSTANTIATE_TEST_SUITE_P(Spoils, UnreadableSessionTest,
                         ::testing::Values(Spoil::reads_fail, Spoil::not_a_map, Spoil::truncated_json),
                         [](const ::testing::TestParamInfo<Spoil>& param) {
                           switch (param.param) {
                             case Spoil::reads_fail: return "reads_fail";
                             case Spoil::not_a_map: return "not_a_map";
                             case Spoil::truncated_json: return "truncated_json";
                           }
                           return "unknown";
                         });

TEST_F(SessionPersistenceTest, save_refused_for_want_of_a_backup_is_made_by_the_flush_once_a_backup_can_be_made) {
  const std::string a(40, 'a');
  SessionStore().save(Json{{a, Json{{"type", "magnet"}, {"path", "magnet:?xt=urn:btih:" + a}}}});
  store_session_text(R"([{"aaaa":{}}])");
  const fs::path database = data_path({"app.db"});
  const std::optional<std::string> old_text = stored_session_text(database);
  // A file where the backups folder goes: no backup can be made.
  test::write_bytes(data_path({BACKUP_FOLDER_NAME}), "not a folder");

  const Json config = test::loopback_engine_config(downloads());
  auto engine = make_engine(config);
  Window w(*engine, config);
  const std::string added = add_local(w, "new", 12);
  w.clock += 10.0;
  w.persistence->_persist_current_session();
  EXPECT_FALSE(w.persistence->_flush_session_save());
  EXPECT_EQ(stored_session_text(database), old_text);

  // Nothing changes any more; the flush of the quit still saves the list.
  fs::remove(data_path({BACKUP_FOLDER_NAME}));
  EXPECT_TRUE(w.persistence->_flush_session_save());
  EXPECT_TRUE(SessionStore().load().contains(added));
  const std::vector<BackupEntry> backups = unreadable_session_backups();
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_EQ(stored_session_text(backups.front().path), old_text);
  engine->shutdown();
}

// --- With a real seeder on loopback ------------------------------------------------------

class SessionSwarmTest : public SessionPersistenceTest {
 protected:
  // A whitelisting tracker for the torrent and a seeder that verified all of
  // its data and announced itself.
  void start_seeder(TorrentBuilder builder) {
    ASSERT_TRUE(swarm_.start(builder));
    builder_ = builder;
    hash_ = builder.build().info_hash;
    torrent_file_ = swarm_.torrent_file(builder);
  }

  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "x");
  std::string hash_;
  fs::path torrent_file_;
  test::LoopbackSwarm swarm_{root_.path()};
};

TEST_F(SessionSwarmTest, download_cut_by_a_quit_resumes_from_its_resume_data_and_completes_from_the_seeder) {
  constexpr std::int64_t SIZE = 2048 * KiB;
  ASSERT_NO_FATAL_FAILURE(start_seeder(
      TorrentBuilder::single_file("resumed.bin", test::pattern_data(SIZE, 51)).piece_length(32 * KiB)));
  // 64 KiB/s out of the seeder: the quit finds the download well under way
  // and far from done.
  swarm_.set_upload_limit(hash_, 64);
  const Json config = test::loopback_engine_config(downloads());
  const fs::path data_file = downloads() / "resumed.bin";

  std::int64_t done_at_quit = 0;
  {
    auto engine = make_engine(config, true);
    Window w(*engine, config);
    ASSERT_EQ(engine->add_torrent_file(path_text(torrent_file_)), hash_);
    w.persistence->_remember_torrent(hash_, path_text(torrent_file_), "", path_text(downloads()),
                                     Json::array({swarm_.tracker().announce_url()}));
    // In order, so the first piece is surely among the pieces it has.
    engine->set_sequential(hash_, true);
    ASSERT_TRUE(wait_until([&] { const auto s = status_of(*engine, hash_); return s && s->total_wanted_done >= 256 * 1024; }, 30s));
    done_at_quit = status_of(*engine, hash_)->total_wanted_done;
    w.quit();
    const Json& stored = w.entry(hash_);
    EXPECT_EQ(entry_integer(stored, "total_size"), SIZE);
    // Total size times the progress fraction: a few bytes of rounding.
    EXPECT_GE(entry_integer(stored, "downloaded_total"), done_at_quit - static_cast<std::int64_t>(KiB));
    EXPECT_LT(entry_integer(stored, "downloaded_total"), SIZE);
    EXPECT_FALSE(entry_flag(stored, "was_complete"));
    ASSERT_TRUE(engine::load_resume_data(hash_));
  }
  // A byte of the first piece changed on disk while the program was closed:
  // only a full check of the data would notice it.
  const std::string original = builder_.files().front().data;
  std::string on_disk = test::read_bytes(data_file);
  ASSERT_GT(on_disk.size(), 1000U);
  on_disk[1000] = static_cast<char>(on_disk[1000] ^ 0x55);
  test::write_bytes(data_file, on_disk);

  auto engine = make_engine(config, true);
  Window w(*engine, config);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().loaded, 1);
  EXPECT_EQ(w.persistence->last_restore().relocated, 0);
  ASSERT_EQ(engine->added_files, std::vector<std::string>{w.store->torrent_path_for(hash_)});

  bool full_check = false;
  auto watch = [&](const TorrentStatus& s) {
    if (s.state == "checking_files" || s.state == "queued_for_checking") full_check = true;
  };
  std::optional<TorrentStatus> restored;
  ASSERT_TRUE(wait_until(
      [&] {
        restored = status_of(*engine, hash_);
        if (restored) watch(*restored);
        return restored && !restored->checking;
      },
      10s));
  // It starts from what it had, not from nothing.
  EXPECT_GE(restored->total_wanted_done, done_at_quit);
  EXPECT_LT(restored->total_wanted_done, SIZE);
  const std::int64_t done_at_restore = restored->total_wanted_done;

  swarm_.set_upload_limit(hash_, 0);
  std::optional<TorrentStatus> finished;
  ASSERT_TRUE(wait_until(
      [&] {
        finished = status_of(*engine, hash_);
        if (finished) watch(*finished);
        return finished && finished->is_seed;
      },
      60s));
  EXPECT_FALSE(full_check);
  // Only what was missing came over the wire this run. A block whose request
  // timed out on a loaded machine is asked for again, so a few blocks more
  // may arrive; a download restarted from nothing would be far over this.
  constexpr std::int64_t RE_REQUESTED_SLACK = 4 * 16 * KiB;
  EXPECT_GT(finished->total_payload_download, 0);
  EXPECT_LE(finished->total_payload_download, SIZE - done_at_restore + RE_REQUESTED_SLACK);
  // The changed byte was never read back: the pieces it had were trusted, and
  // every other byte is the seeder's.
  std::string expected = original;
  expected[1000] = static_cast<char>(expected[1000] ^ 0x55);
  EXPECT_TRUE(test::read_bytes(data_file) == expected);

  // The next pass records the completion.
  w.clock += 10.0;
  w.persistence->_persist_current_session();
  EXPECT_TRUE(entry_flag(w.entry(hash_), "was_complete"));
  EXPECT_EQ(entry_integer(w.entry(hash_), "downloaded_total"), SIZE);
  engine->shutdown();
}

TEST_F(SessionSwarmTest, a_held_torrent_restored_beside_a_running_one_never_transfers_a_byte) {
  ASSERT_NO_FATAL_FAILURE(start_seeder(
      TorrentBuilder::single_file("running.bin", test::pattern_data(512 * KiB, 61)).piece_length(32 * KiB)));
  // A second torrent of the same seeder and tracker, which the saved list holds paused.
  TorrentBuilder held = TorrentBuilder::single_file("held.bin", test::pattern_data(512 * KiB, 62)).piece_length(32 * KiB);
  const std::string held_hash = held.build().info_hash;
  ASSERT_TRUE(swarm_.add(held));
  const fs::path held_file = swarm_.torrent_file(held);

  const std::string dl = path_text(downloads());
  Json stored = Json::object();
  stored[held_hash] = Json{{"type", "torrent"}, {"path", path_text(held_file)}, {"save_path", dl},
                           {"paused", true}, {"stopped", false}};
  stored[hash_] = Json{{"type", "torrent"}, {"path", path_text(torrent_file_)}, {"save_path", dl},
                       {"paused", false}, {"stopped", false}};
  SessionStore().save(stored);

  const Json config = test::loopback_engine_config(downloads());
  auto engine = make_engine(config, true);
  Window w(*engine, config);
  w.persistence->_restore_session();
  ASSERT_EQ(w.persistence->last_restore().loaded, 2);
  // The running one downloads all of its data from the seeder meanwhile.
  ASSERT_TRUE(wait_until([&] { const auto s = status_of(*engine, hash_); return s && s->is_seed; }, 60s));
  swarm_.seeder().force_announce_torrent(held_hash);
  ASSERT_TRUE(wait_until(
      [&] {
        const auto s = status_of(swarm_.seeder(), held_hash);
        return s && !s->checking;
      },
      10s));

  const auto restored = status_of(*engine, held_hash);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->paused);
  // Not one byte came in for it, protocol included.
  EXPECT_EQ(restored->total_download, 0);
  EXPECT_EQ(restored->total_payload_download, 0);
  EXPECT_EQ(restored->num_peers, 0);
  EXPECT_FALSE(fs::exists(downloads() / "held.bin"));
  engine->shutdown();
}

TEST_F(SessionSwarmTest, magnet_metadata_from_a_seeder_is_stored_as_a_copy_and_restored_without_any_peer) {
  constexpr std::int64_t SIZE = 512 * KiB;
  ASSERT_NO_FATAL_FAILURE(start_seeder(
      TorrentBuilder::single_file("fetched.bin", test::pattern_data(SIZE, 61)).piece_length(32 * KiB)));
  const Json config = test::loopback_engine_config(downloads());
  // No name in the link: a name after the restart can only come from the metadata.
  const std::string magnet = "magnet:?xt=urn:btih:" + hash_ + "&tr=" +
                             test::url_encode_bytes(swarm_.tracker().announce_url());
  std::string copy;
  {
    auto engine = make_engine(config, true);
    Window w(*engine, config);
    AddMagnetOptions options;
    options.save_path = path_text(downloads());
    ASSERT_EQ(engine->add_magnet(magnet, options), hash_);
    w.persistence->_remember_torrent(hash_, "", magnet, path_text(downloads()));
    EXPECT_EQ(entry_text(w.entry(hash_), "type"), "magnet");

    ASSERT_TRUE(wait_until([&] { const auto s = status_of(*engine, hash_); return s && s->total_size == SIZE; }, 30s));
    w.clock += 10.0;
    w.persistence->_persist_current_session();
    copy = w.store->torrent_path_for(hash_);
    EXPECT_EQ(entry_text(w.entry(hash_), "type"), "torrent");
    EXPECT_EQ(entry_text(w.entry(hash_), "path"), copy);
    const auto exported = engine->inspect_torrent_file(copy);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->info_hash, hash_);
    EXPECT_EQ(exported->name, "fetched.bin");
    EXPECT_EQ(exported->total_size, SIZE);
    w.quit();
  }
  // Nobody left to ask, and no resume data that could carry the metadata:
  // the stored copy is the only source.
  // The seeder goes away without saving resume data: the resume folder is
  // shared with the engines under test and must keep theirs.
  swarm_.stop();
  std::error_code ec;
  fs::remove(engine::resume_folder() / (hash_ + ".fastresume"), ec);
  ASSERT_FALSE(engine::load_resume_data(hash_));

  auto engine = make_engine(config, true);
  Window w(*engine, config);
  EXPECT_EQ(entry_text(w.entry(hash_), "type"), "torrent");
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().loaded, 1);
  EXPECT_EQ(engine->added_files, std::vector<std::string>{copy});
  EXPECT_TRUE(engine->added_magnets.empty());
  // Known at once, without waiting for anyone.
  const auto status = status_of(*engine, hash_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->name, "fetched.bin");
  EXPECT_EQ(status->total_size, SIZE);
  const auto runtime = engine->inspect_torrent_runtime_security(hash_);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->metadata_ready, std::optional<bool>(true));
  EXPECT_EQ(entry_integer(w.entry(hash_), "total_size"), SIZE);
  EXPECT_EQ(w.persistence->_resolve_display_name("", hash_), "fetched.bin");
  engine->shutdown();
}

// --- A window process killed while torrents run ----------------------------------------

TEST(SessionPersistenceKillTest, killed_window_leaves_a_valid_database_with_every_settled_torrent) {
  test::TempRoot root;
  const fs::path downloads = root.path() / "Downloads";
  const fs::path marker = root.path() / "settled";
  constexpr int TORRENTS = 6;
  const Json config = test::loopback_engine_config(downloads);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The window process: adds torrents, then runs periodic passes until killed.
    auto engine = make_engine(config);
    Window w(*engine, config);
    for (int i = 0; i < TORRENTS; ++i) {
      const TorrentBuilder builder = local_torrent("k" + std::to_string(i), 100 + static_cast<std::uint32_t>(i));
      const fs::path file = root.path() / "in" / ("k" + std::to_string(i) + ".torrent");
      builder.write_torrent(file);
      const std::string hash = engine->add_torrent_file(path_text(file));
      w.persistence->_remember_torrent(hash, path_text(file), "", path_text(downloads));
    }
    // One session period later every torrent counts as settled. The marker
    // is written once the writer has stored that save, so the kill below
    // lands after it, while later saves are still being written.
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    for (int pass = 0; std::chrono::steady_clock::now() < give_up; ++pass) {
      w.clock += 10.0;
      w.persistence->_persist_current_session();
      if (pass == 3) {
        if (!w.persistence->_flush_session_save()) _exit(2);
        std::ofstream(marker) << "ok";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the pace of the periodic pass
    }
    _exit(0);
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(marker) || test::process_ended(child); }, 60s));
  ASSERT_TRUE(fs::exists(marker)) << "the window process ended before its save was stored";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_TRUE(is_database_valid(data_path({"app.db"})));
  const Json stored = SessionStore().load();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(TORRENTS));
  auto engine = make_engine(config);
  Window w(*engine, config);
  w.persistence->_restore_session();
  EXPECT_EQ(w.persistence->last_restore().loaded, TORRENTS);
  EXPECT_EQ(engine->handles().size(), static_cast<std::size_t>(TORRENTS));
  engine->shutdown();
}

}  // namespace
}  // namespace qm
