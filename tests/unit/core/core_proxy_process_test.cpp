// The bridge against the real engine process (tests/unit/core/test_engine_worker.cpp
// runs the worker loop over the real engine).
#include "core/core_proxy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/bridge_errors.h"
#include "support/loopback_config.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/json.h"
#include "utils/portable_paths.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Creates any missing parent folders first, then truncates, so a rewrite replaces the whole file
// rather than leaving trailing old bytes.
void write_text(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bencodes a string as its byte length, a colon, then the raw bytes, so "abc" becomes "3:abc";
// size() counts bytes, which keeps binary hashes and non-ASCII names correct.
std::string bstring(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// The encoded .torrent bytes and the hex info hash the engine is expected to report for them.
struct SmallTorrent {
  std::string bytes;
  std::string info_hash;
};

// A single-file v1 torrent of `data` (one piece).
SmallTorrent small_torrent(const std::string& name, const std::string& data) {
  // The data is shorter than the 262144-byte piece length written below, so the whole payload is
  // one piece and its single SHA-1 digest is the entire "pieces" value.
  const QByteArray piece =
      QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha1);
  // Keys appear in sorted byte order (length, name, piece length, pieces), as bencoded
  // dictionaries require; the info hash is taken over exactly these bytes.
  const std::string info = "d6:lengthi" + std::to_string(data.size()) + "e4:name" + bstring(name) +
                           "12:piece lengthi262144e6:pieces" + bstring(piece.toStdString()) + "e";
  SmallTorrent torrent;
  torrent.bytes = "d4:info" + info + "e";
  // SHA-1 of the bencoded info dictionary, as 40 lowercase hex characters, which is the form the
  // bridge returns and reports in snapshots.
  torrent.info_hash = QCryptographicHash::hash(QByteArray::fromStdString(info), QCryptographicHash::Sha1)
                          .toHex()
                          .toStdString();
  return torrent;
}

class CoreProxyProcessTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // The save folder has a non-ASCII name, so every path passed to the engine goes through
  // path_text with characters beyond ASCII.
  fs::path save = root.path() / "Загрузки";

  // The loopback configuration with save_path pointed at this test's save folder.
  Json engine_config() const {
    Json config = test::loopback_config();
    config["save_path"] = path_text(save);
    return config;
  }

  // The worker executable gets the temporary root as its portable root and an engine choice;
  // "real" runs the real engine, and "failing" is used below to make construction fail.
  CoreProxyOptions options(const std::string& engine = "real") const {
    CoreProxyOptions o;
    o.executable = QUILLMERE_TEST_ENGINE_WORKER;
    o.extra_arguments = {"--portable-root", path_text(root.path()), "--engine", engine};
    o.working_directory = root.path();
    return o;
  }

  std::unique_ptr<CoreProxy> start(const std::string& engine = "real") {
    // The bool is passed as false here; the scripted tests show the same constructor argument
    // reaching the other side as the start record's debug field.
    return std::make_unique<CoreProxy>(engine_config(), false, options(engine));
  }

  // Adds a small torrent whose data is already in the save folder.
  std::string add_small_torrent(CoreProxy& proxy, const std::string& name = "payload.bin") {
    // 100000 bytes written before the add, so the engine finds the complete data already in the
    // save folder.
    const std::string data(100'000, 'q');
    const SmallTorrent torrent = small_torrent(name, data);
    write_text(save / name, data);
    const fs::path file = root.path() / (name + ".torrent");
    write_text(file, torrent.bytes);
    AddTorrentFileOptions add;
    add.save_path = path_text(save);
    // Checks that the engine's info hash matches the one computed from the bencoded info above;
    // the computed hash is returned even if the check fails.
    EXPECT_EQ(proxy.add_torrent_file(path_text(file), add), torrent.info_hash);
    return torrent.info_hash;
  }

  // Its "sleep:" source path is what the tests rely on to keep the engine busy for roughly `ms`
  // milliseconds before it answers.
  static Json long_command(int ms) {
    return Json{{"source_path", "sleep:" + std::to_string(ms)}, {"output_path", "/long/command.torrent"}};
  }
};

TEST_F(CoreProxyProcessTest, ready_engine_serves_requests_and_keeps_serving_after_failures) {
  auto proxy = start();
  EXPECT_GT(proxy->process_id(), 0);
  EXPECT_TRUE(proxy->process_alive());
  // A freshly started engine has no torrents.
  EXPECT_TRUE(proxy->get_status_snapshot().empty());

  // A failure inside the engine reaches the caller with the engine's text.
  try {
    (void)proxy->add_torrent_file(path_text(root.path() / "missing.torrent"));
    FAIL() << "adding a missing file succeeded";
  } catch (const CoreCommandError& e) {
    EXPECT_FALSE(e.message().empty());
    // what() carries the engine's traceback after a newline, while message() holds only the text
    // before it.
    EXPECT_NE(std::string(e.what()).find("\nTraceback: "), std::string::npos);
  }
  try {
    (void)proxy->call("format_disk");
    FAIL() << "unknown command accepted";
  } catch (const CoreCommandError& e) {
    EXPECT_EQ(e.message(), "Unknown command: format_disk");
  }

  const std::string hash = add_small_torrent(*proxy);
  const auto snapshot = proxy->get_status_snapshot();
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0].info_hash, hash);
  EXPECT_EQ(proxy->handles(), std::set<std::string>{hash});
  proxy->pause_torrent(hash);
  // An info hash that was never added yields an empty optional rather than an exception.
  EXPECT_FALSE(proxy->get_torrent_save_path(std::string(40, '0')).has_value());
  ASSERT_EQ(proxy->get_files(hash).size(), 1u);
  EXPECT_EQ(proxy->get_files(hash)[0].path, "payload.bin");
  // The returned record reflects the new setting.
  EXPECT_EQ(proxy->set_torrent_dht(hash, false).dht_enabled, std::optional<bool>(false));
  const auto magnet = proxy->make_magnet(hash);
  ASSERT_TRUE(magnet.has_value());
  EXPECT_NE(magnet->find(hash), std::string::npos);
  EXPECT_TRUE(proxy->get_session_debug().contains("listen_port"));

  // The stored copy a magnet torrent needs after a restart.
  const fs::path exported = root.path() / "export" / (hash + ".torrent");
  fs::create_directories(exported.parent_path());
  EXPECT_TRUE(proxy->export_torrent_file(hash, path_text(exported)));
  EXPECT_TRUE(fs::is_regular_file(exported));
  const auto inspection = proxy->inspect_torrent_file(path_text(exported));
  ASSERT_TRUE(inspection.has_value());
  EXPECT_EQ(inspection->info_hash, hash);
  // A missing file gives an empty optional here, whereas add_torrent_file on the same path throws.
  EXPECT_FALSE(proxy->inspect_torrent_file(path_text(root.path() / "missing.torrent")).has_value());

  // Both log lines name this process's pid, which ties the log to this engine and not to an
  // earlier run in the same folder.
  const std::string log = read_text(root.data() / "core_worker.log");
  EXPECT_NE(log.find("Worker starting pid=" + std::to_string(proxy->process_id())), std::string::npos);
  EXPECT_NE(log.find("TorrentCore initialized pid=" + std::to_string(proxy->process_id())),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(root.path() / "data"));
  // No answer is left parked for a later exchange.
  EXPECT_EQ(proxy->pending_count(), 0u);
}

TEST_F(CoreProxyProcessTest, snapshot_during_a_long_command_gives_the_last_snapshot_and_keeps_handles) {
  auto proxy = start();
  const std::string hash = add_small_torrent(*proxy);
  const auto before = proxy->get_status_snapshot();
  ASSERT_EQ(before.size(), 1u);
  const Json debug_before = proxy->get_session_debug();
  ASSERT_TRUE(debug_before.contains("listen_port"));

  // Holds the bridge's lock for about three seconds while the engine works on the long command.
  std::thread long_call([&] { (void)proxy->call("create_torrent", long_command(3000)); });
  // Polls the raw call() until it meets the busy-lock time-out; a response time-out or a success
  // keeps the loop going.
  const bool saw_busy_lock = test::wait_until(
      [&] {
        try {
          (void)proxy->call("get_status_snapshot");
          return false;
        } catch (const CoreTimeoutError& e) {
          return std::string(e.what()) == "Core busy lock timeout.";
        }
      },
      milliseconds(3000), milliseconds(5));
  EXPECT_TRUE(saw_busy_lock);
  // Unlike call(), the typed getter falls back to the last cached snapshot instead of throwing.
  const auto during = proxy->get_status_snapshot();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0].info_hash, hash);
  EXPECT_EQ(proxy->handles(), std::set<std::string>{hash});
  // The session debug record also comes from the cache taken before the long command.
  EXPECT_EQ(proxy->get_session_debug(), debug_before);
  long_call.join();
  // Once the long command has ended, the lock is free again and a fresh snapshot is answered.
  EXPECT_EQ(proxy->get_status_snapshot().size(), 1u);
}

// A creation runs in the engine process while the bridge stays free: the
// window's snapshot is answered fresh (not from the cache) between the
// progress questions, and a cancel leaves no file behind.
TEST_F(CoreProxyProcessTest, creation_in_the_engine_leaves_the_bridge_free_and_cancels_without_a_file) {
  auto proxy = start();
  const std::string hash = add_small_torrent(*proxy);
  const fs::path source = root.path() / "big";
  fs::create_directories(source);
  // Sparse: gigabytes of zeros that cost no disk, long enough to hash to
  // ask many questions meanwhile.
  { std::ofstream(source / "zeros.bin", std::ios::binary); }
  // 8 << 30 bytes is 8 GiB of zeros; resize_file extends the file without writing, so hashing it
  // takes long enough to ask several questions meanwhile.
  fs::resize_file(source / "zeros.bin", std::uintmax_t{8} << 30);
  const fs::path out = root.path() / "out";
  CreateTorrentOptions options;
  options.source_path = path_text(source);
  options.output_path = path_text(out / "big.torrent");
  // Returns a job id at once while hashing continues in the engine process.
  const std::int64_t job = proxy->begin_create_torrent(options);
  // A second creation while one is running is refused.
  EXPECT_THROW((void)proxy->begin_create_torrent(options), CoreCommandError);  // one at a time

  int fresh_snapshots = 0;
  TorrentCreationProgress seen;
  for (int i = 0; i < 5; ++i) {
    // call() raises instead of falling back to the cached snapshot.
    const Json snapshot = proxy->call("get_status_snapshot");
    ASSERT_TRUE(snapshot.is_array());
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].value("info_hash", ""), hash);
    ++fresh_snapshots;
    seen = proxy->create_torrent_progress(job);
    // Each of the five rounds must still find the job running, or the snapshots would not prove
    // the bridge was free during hashing.
    ASSERT_EQ(seen.state, CreationState::running);
  }
  EXPECT_EQ(fresh_snapshots, 5);
  EXPECT_GT(seen.bytes_total, 0);
  proxy->cancel_create_torrent(job);
  // Cancelling is asynchronous; waits up to 30 s for the job to leave the running state.
  ASSERT_TRUE(test::wait_until(
      [&] { return proxy->create_torrent_progress(job).state != CreationState::running; }, milliseconds(30000)));
  EXPECT_EQ(proxy->create_torrent_progress(job).state, CreationState::cancelled);
  // The output folder may be missing or may exist empty, but it must hold no torrent file.
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
}

TEST_F(CoreProxyProcessTest, late_response_is_dropped_and_the_next_exchange_gets_its_own) {
  auto proxy = start();
  const std::string hash = add_small_torrent(*proxy);
  try {
    (void)proxy->call("create_torrent", long_command(800), milliseconds(100));
    FAIL() << "the long command answered in time";
  } catch (const CoreTimeoutError& e) {
    EXPECT_STREQ(e.what(), "Core response timeout.");
  }
  // The engine answers the long command first; that answer is read and
  // dropped, and this exchange still receives its own.
  const Json own = proxy->call("make_magnet", Json{{"info_hash", hash}}, milliseconds(30000));
  ASSERT_TRUE(own.is_string());
  EXPECT_NE(own.get<std::string>().find("urn:btih:" + hash), std::string::npos);
  // The late answer was discarded, not parked.
  EXPECT_EQ(proxy->pending_count(), 0u);
  EXPECT_EQ(proxy->get_status_snapshot().size(), 1u);
}

TEST_F(CoreProxyProcessTest, killed_engine_process_fails_the_next_request_at_once_with_not_running) {
  auto proxy = start();
  const std::string hash = add_small_torrent(*proxy);
  ASSERT_EQ(proxy->get_status_snapshot().size(), 1u);
  // SIGKILL gives the engine no chance to answer or shut down.
  ASSERT_EQ(::kill(static_cast<pid_t>(proxy->process_id()), SIGKILL), 0);
  try {
    // Fails at once with not-running instead of waiting out a response time-out.
    proxy->pause_torrent(hash);
    FAIL() << "pause_torrent succeeded on a dead engine";
  } catch (const CoreProcessNotRunning& e) {
    EXPECT_STREQ(e.what(), "Core process is not running.");
  }
  EXPECT_FALSE(proxy->process_alive());
  // Cached and neutral answers go on.
  EXPECT_EQ(proxy->get_status_snapshot().size(), 1u);
  EXPECT_TRUE(proxy->get_files(hash).empty());
  EXPECT_EQ(proxy->get_debug_snapshot().front().value("error", ""), "Core process is not running.");
  // Shutdown is still accepted after the engine has died.
  proxy->shutdown();
}

TEST_F(CoreProxyProcessTest, shutdown_ends_the_engine_process_and_later_requests_fail) {
  auto proxy = start();
  const pid_t pid = static_cast<pid_t>(proxy->process_id());
  proxy->shutdown();
  EXPECT_FALSE(proxy->process_alive());
  // The engine pid has ended, not merely stopped answering.
  EXPECT_TRUE(test::process_ended(pid));
  // Requests after shutdown fail as not running.
  EXPECT_THROW(proxy->resume_torrent(std::string(40, 'a')), CoreProcessNotRunning);
  // A second shutdown must not throw.
  proxy->shutdown();
  EXPECT_NE(read_text(root.data() / "core_worker.log").find("Worker shutdown pid=" + std::to_string(pid)),
            std::string::npos);
}

TEST_F(CoreProxyProcessTest, dropping_the_bridge_without_shutdown_ends_the_engine_process) {
  auto proxy = start();
  const pid_t pid = static_cast<pid_t>(proxy->process_id());
  // Destroying the bridge without shutdown must still end the engine; the worker then logs that
  // its request stream ended.
  proxy.reset();
  EXPECT_TRUE(test::process_ended(pid));
  EXPECT_NE(read_text(root.data() / "core_worker.log").find("Request stream ended"), std::string::npos);
}

TEST_F(CoreProxyProcessTest, engine_construction_failure_reaches_the_constructor_with_the_engines_message) {
  try {
    (void)start("failing");
    FAIL() << "the bridge started without an engine";
  } catch (const CoreStartError& e) {
    // The bridge's fixed text is followed by the engine's own details after "Details: ".
    EXPECT_STREQ(e.what(), "libtorrent is not installed or failed to load. Details: test engine");
  }
  EXPECT_NE(
      read_text(root.data() / "core_worker.log").find("TorrentCore init failed: libtorrent is not installed"),
      std::string::npos);
}

TEST_F(CoreProxyProcessTest, program_that_is_no_engine_fails_to_start) {
  // One program exits without ever sending the ready record and the other cannot be run at all;
  // both give the same start error.
  for (const char* program : {"/bin/true", "/nonexistent/quillmere"}) {
    CoreProxyOptions o = options();
    o.executable = program;
    try {
      CoreProxy proxy(engine_config(), false, o);
      FAIL() << program << " passed as an engine";
    } catch (const CoreStartError& e) {
      EXPECT_STREQ(e.what(), "Core process failed to start.") << program;
    }
  }
}

// The program itself is the engine process when started with the hidden
// argument (a copy, so that its Data folder is this test's).
TEST_F(CoreProxyProcessTest, quillmere_executable_serves_as_the_engine_process) {
  const fs::path program = root.path() / "quillmere";
  // Run from a copy inside the temporary root, as the test's existing comment explains.
  fs::copy_file(QUILLMERE_EXE, program);
  CoreProxyOptions o;
  // No extra arguments are given, unlike options(): the executable is started with only the
  // bridge's own arguments.
  o.executable = program;
  o.working_directory = root.path();
  CoreProxy proxy(engine_config(), false, o);
  EXPECT_TRUE(proxy.get_status_snapshot().empty());
  const std::string hash = add_small_torrent(proxy);
  // handles() is empty straight after the add and filled after the next snapshot, so handles
  // follow the last snapshot and are not updated by the add itself.
  EXPECT_EQ(proxy.handles().size(), 0u);
  EXPECT_EQ(proxy.get_status_snapshot().size(), 1u);
  EXPECT_EQ(proxy.handles(), std::set<std::string>{hash});
  // The periodic maintenance's trim reaches the engine process and is done there.
  EXPECT_TRUE(proxy.trim_memory());
  const auto pid = proxy.process_id();
  proxy.shutdown();
  EXPECT_FALSE(proxy.process_alive());
  const std::string log = read_text(root.data() / "core_worker.log");
  EXPECT_NE(log.find("TorrentCore initialized pid=" + std::to_string(pid)), std::string::npos);
}

// The engine process must not outlive the window process, however that ends.
TEST_F(CoreProxyProcessTest, engine_process_ends_when_the_window_process_is_killed) {
  // Pipe for reading the child's standard output, where the first line is expected to hold the
  // engine's pid.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string config = dump_compact(engine_config());
  const std::string root_text = path_text(root.path());
  // The forked child plays the window process: it runs the worker with --host, which starts its
  // own engine process.
  const pid_t window = ::fork();
  ASSERT_GE(window, 0);
  if (window == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(QUILLMERE_TEST_ENGINE_WORKER, QUILLMERE_TEST_ENGINE_WORKER, "--host", "--portable-root",
            root_text.c_str(), config.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the child from returning into the test framework.
    _exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  ASSERT_FALSE(line.empty());
  const pid_t engine = static_cast<pid_t>(std::stol(line));
  // The engine must be running before the window is killed, or the check below would prove
  // nothing.
  ASSERT_FALSE(test::process_ended(engine));

  ::kill(window, SIGKILL);
  int status = 0;
  ::waitpid(window, &status, 0);
  // SIGKILL gives the window no chance to clean up, so ending the engine must happen without it;
  // allows up to 5 s.
  EXPECT_TRUE(test::wait_until_ended(engine, milliseconds(5000)));
}

}  // namespace
}  // namespace qm
