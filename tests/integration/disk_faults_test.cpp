// Disk faults a user meets during a download, on real filesystems: the save
// folder is a small tmpfs mounted by the test in mount and network
// namespaces of its own, the downloader is the program's own engine process
// driven through the bridge as the window drives it, and the seeder is a
// second engine on 127.0.0.1 found through a loopback tracker.
//
// Each test re-runs this executable for itself under `unshare --mount --net`
// (nothing it mounts is seen outside), and is skipped with the reason when
// namespaces or mounts cannot be made.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/core_proxy.h"
#include "core/engine/torrent_core.h"
#include "session/engine_host.h"
#include "session/list/torrent_drawing_state.h"
#include "session/list_runtime_state.h"
#include "session/torrent_actions.h"
#include "support/loopback_config.h"
#include "support/loopback_swarm.h"
#include "support/program_engine.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

// Set in the re-run that lives inside the private namespaces.
constexpr const char* INSIDE_VARIABLE = "QUILLMERE_TEST_DISK_NAMESPACE";
constexpr auto CHILD_TIMEOUT = 300s;
constexpr auto FAULT_TIMEOUT = 30s;
// A peer left on pause is called again only after the library's reconnect wait (60 s).
constexpr auto TRANSFER_TIMEOUT = 120s;
constexpr std::size_t KiB = 1024;

bool inside_namespace() {
  const char* value = std::getenv(INSIDE_VARIABLE);
  return value != nullptr && std::string(value) == "1";
}

std::string current_test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Brings up the loopback interface of a fresh network namespace.
bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return ok;
}

struct ChildRun {
  bool started = false;
  bool finished = false;
  int exit_code = -1;
  std::string output;
};

// Runs this executable for one test inside new mount and network namespaces.
ChildRun run_inside_namespace(const std::string& test_name) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(INSIDE_VARIABLE, "1");
  // The engine's log goes with a failure's description.
  environment.insert("QUILLMERE_LOG", "1");
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const QString self = QString::fromStdString(fs::read_symlink("/proc/self/exe").string());
  child.start("unshare", {"--mount", "--net", "--", self, QString::fromStdString("--gtest_filter=" + test_name)});
  ChildRun run;
  run.started = child.waitForStarted(10000);
  if (!run.started) return run;
  run.finished = child.waitForFinished(static_cast<int>(std::chrono::milliseconds(CHILD_TIMEOUT).count()));
  if (!run.finished) {
    child.kill();
    child.waitForFinished(10000);
  }
  run.output = child.readAll().toStdString();
  run.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  return run;
}

// What "unshare" says when this machine cannot give a test its namespaces; empty when it can.
std::string namespace_refusal() {
  QProcess probe;
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start("unshare", {"--mount", "--net", "--", "true"});
  if (!probe.waitForStarted(10000)) return "unshare cannot be started";
  if (!probe.waitForFinished(30000)) {
    probe.kill();
    probe.waitForFinished(5000);
    return "unshare did not finish";
  }
  if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) return {};
  return "unshare --mount --net failed: " + probe.readAll().toStdString();
}

// A tmpfs of its own, mounted for the life of the object.
class SmallDisk {
 public:
  SmallDisk(fs::path folder, std::size_t size_kib) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(size_kib).c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] const fs::path& folder() const { return folder_; }

  // Remounts with a new size and/or read-only; a busy filesystem (a file
  // still open for writing) refuses read-only for a moment, so it is tried
  // until it takes (bounded).
  bool remount(std::size_t size_kib, bool read_only) {
    unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV;
    if (read_only) flags |= MS_RDONLY;
    return test::wait_until(
        [&] { return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options(size_kib).c_str()) == 0; }, 10s,
        20ms);
  }

 private:
  static std::string options(std::size_t size_kib) { return "size=" + std::to_string(size_kib) + "k,mode=0755"; }

  fs::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// Three piece-aligned files of 1 MiB in a folder.
TorrentBuilder three_files() {
  return TorrentBuilder::multi_file("payload", {{{"first.bin"}, test::pattern_data(1024 * KiB, 21)},
                                                {{"inner", "second.bin"}, test::pattern_data(1024 * KiB, 22)},
                                                {{"third.bin"}, test::pattern_data(1024 * KiB, 23)}})
      .piece_length(64 * KiB);
}
constexpr std::int64_t PAYLOAD_BYTES = 3 * 1024 * static_cast<std::int64_t>(KiB);

// The first lines of every test: the body goes on only inside the
// namespaces, with its disk mounted and its swarm running.
#define ENTER_NAMESPACE_OR_RETURN()                \
  if (!enter_namespace()) {                        \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_; \
    return;                                        \
  }
#define START_OR_RETURN(disk_kib)                  \
  if (!start(disk_kib)) {                          \
    if (!skipped_.empty()) GTEST_SKIP() << skipped_; \
    return;                                        \
  }

class DiskFaultTest : public ::testing::Test {
 protected:
  // False when the test ran in a child (or was skipped): the body returns.
  bool enter_namespace() {
    if (inside_namespace()) {
      if (!loopback_up()) {
        ADD_FAILURE() << "the loopback interface of the namespace did not come up";
        return false;
      }
      return true;
    }
    if (const std::string refusal = namespace_refusal(); !refusal.empty()) {
      skipped_ = refusal;
      return false;
    }
    const ChildRun run = run_inside_namespace(current_test_name());
    if (!run.started) {
      ADD_FAILURE() << "the test could not be re-run inside its namespaces";
    } else if (!run.finished) {
      ADD_FAILURE() << "the re-run did not end within its time\n" << run.output;
    } else if (const auto at = run.output.find("[  SKIPPED ]"); at != std::string::npos && run.exit_code == 0) {
      skipped_ = run.output;
    } else if (run.exit_code != 0) {
      ADD_FAILURE() << "inside the namespaces the test failed (exit " << run.exit_code << ")\n" << run.output;
    }
    return false;
  }

  // The save folder on a tmpfs of `size_kib`, the swarm and the engine
  // process; false (with a skip or a failure recorded) when any is missing.
  bool start(std::size_t size_kib) {
    disk_ = std::make_unique<SmallDisk>(root_.path() / "disk", size_kib);
    if (!disk_->mounted()) {
      skipped_ = "a tmpfs cannot be mounted here: " + disk_->error();
      return false;
    }
    save_ = disk_->folder() / "save";
    fs::create_directories(save_);

    builder_ = three_files();
    if (!swarm_.start(builder_)) return false;
    built_ = builder_.build();
    torrent_file_ = swarm_.torrent_file(builder_);

    const CoreProxyOptions options = test::program_engine_options(root_.path() / "app");
    proxy_ = std::make_unique<CoreProxy>(test::loopback_engine_config(save_), false, options);
    engines_ = std::make_unique<EngineHost>(proxy_.get(), std::nullopt, true, nullptr, EngineHost::Texts{});
    actions_ = std::make_unique<TorrentActions>(runtime_, *engines_, nullptr);
    return true;
  }

  void TearDown() override {
    if (proxy_) {
      const auto pid = static_cast<pid_t>(proxy_->process_id());
      proxy_->shutdown();
      EXPECT_TRUE(test::wait_until_ended(pid, 15s));
      EXPECT_EQ(crash_record(), "");
    }
  }

  // Adds the torrent into the save folder at a download limit.
  void add_download(int limit_kib) {
    AddTorrentFileOptions add;
    add.save_path = path_text(save_);
    ASSERT_EQ(proxy_->add_torrent_file(path_text(torrent_file_), add), hash());
    proxy_->set_torrent_limits(hash(), limit_kib, 0);
  }

  // What an engine process that crashed wrote about it (its fatal-signal record).
  std::string crash_record() const { return test::read_bytes(root_.path() / "app" / "data" / "core_worker_crash.log"); }

  std::optional<TorrentStatus> status() {
    for (TorrentStatus& s : proxy_->get_status_snapshot()) {
      if (s.info_hash == hash()) return s;
    }
    return std::nullopt;
  }

  bool wait_status(const std::function<bool(const TorrentStatus&)>& condition, std::chrono::milliseconds timeout) {
    return test::wait_until(
        [&] {
          const auto s = status();
          return s && condition(*s);
        },
        timeout, 100ms);
  }

  std::string describe() {
    std::string text;
    for (const Json& record : proxy_->get_debug_snapshot()) text += record.dump() + "\n";
    const std::string log = test::read_bytes(root_.path() / "app" / "Data" / "app.log");
    constexpr std::size_t LOG_TAIL = 60000;
    text += "engine log (end):\n" + (log.size() > LOG_TAIL ? log.substr(log.size() - LOG_TAIL) : log);
    return text;
  }

  // The State cell of the torrent's row as the window's list draws it.
  StatusDisplay drawn_status(const TorrentStatus& s, const std::string& language) {
    TorrentDrawingState drawing(0.0);
    DrawingInput input;
    input.now = 100.0;
    input.style.language = language;
    const DrawResult drawn = drawing.draw({s}, runtime_, input);
    return drawn.rows.empty() ? StatusDisplay{} : drawn.rows.front().status;
  }

  // Every file of the payload in `folder` holds the seeder's bytes.
  void expect_payload_in(const fs::path& folder) {
    for (const test::TorrentPayloadFile& file : builder_.files()) {
      fs::path relative = builder_.name();
      for (const std::string& part : file.path) relative /= part;
      EXPECT_TRUE(test::read_bytes(folder / relative) == file.data) << relative;
    }
  }

  // Files of the payload anywhere but the seeder's folder and `allowed`;
  // and anything on the test's disks outside `allowed`.
  std::vector<std::string> stray_files(const std::vector<fs::path>& allowed) {
    const std::set<std::string> payload_names{"first.bin", "second.bin", "third.bin"};
    const auto inside = [](const fs::path& file, const fs::path& folder) {
      const auto rel = file.lexically_relative(folder);
      return !rel.empty() && *rel.begin() != "..";
    };
    std::vector<std::string> stray;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_.path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const fs::path& file = it->path();
      if (inside(file, swarm_.seed_folder())) continue;
      bool allowed_here = false;
      for (const fs::path& folder : allowed) allowed_here = allowed_here || inside(file, folder);
      if (allowed_here) continue;
      const bool on_disk = inside(file, root_.path() / "disk") || inside(file, root_.path() / "disk2");
      if (on_disk || payload_names.count(file.filename().string()) != 0) stray.push_back(file.string());
    }
    return stray;
  }

  [[nodiscard]] const std::string& hash() const { return built_.info_hash; }

  test::TempRoot root_;
  std::string skipped_;
  std::unique_ptr<SmallDisk> disk_;
  fs::path save_;
  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "x");
  test::BuiltTorrent built_;
  test::LoopbackSwarm swarm_{root_.path()};
  fs::path torrent_file_;
  std::unique_ptr<CoreProxy> proxy_;
  ListRuntimeState runtime_;
  std::unique_ptr<EngineHost> engines_;
  std::unique_ptr<TorrentActions> actions_;
};

// A fault that stops the download with an error, and what brings it back.
struct HeldFault {
  const char* name;
  std::size_t disk_kib;  // size of the tmpfs holding the save folder
  int limit_kib;         // download limit until the fault, KiB/s
  // Downloaded share at which the fault is made (0: the disk itself fills up).
  double fault_at;
  std::function<void(SmallDisk& disk, const fs::path& save)> fault;
  std::function<void(SmallDisk& disk)> repair;
  const char* reason_key;  // the catalog text of the error's reason
  // A file of the payload the fault needs whole and in place for a while
  // first: the engine looks at a running download's files once a second.
  // The download then runs in order, so no piece of the file is half
  // written when the fault comes (a piece that fails its hash for what the
  // fault took gets the peer who sent it banned).
  const char* settled_file = nullptr;
};

class HeldFaultTest : public DiskFaultTest, public ::testing::WithParamInterface<HeldFault> {};

TEST_P(HeldFaultTest, the_torrent_is_held_with_the_error_shown_and_a_resume_after_the_repair_completes_it) {
  ENTER_NAMESPACE_OR_RETURN();
  const HeldFault& fault = GetParam();
  START_OR_RETURN(fault.disk_kib);
  add_download(fault.limit_kib);
  if (fault.settled_file != nullptr) proxy_->set_sequential(hash());

  if (fault.fault_at > 0.0) {
    const auto threshold = static_cast<std::int64_t>(fault.fault_at * static_cast<double>(PAYLOAD_BYTES));
    ASSERT_TRUE(wait_status([&](const TorrentStatus& s) { return s.total_wanted_done >= threshold; }, TRANSFER_TIMEOUT))
        << describe();
    if (fault.settled_file != nullptr) {
      // The file has been there for longer than a second of download at the limit.
      ASSERT_TRUE(test::wait_until([&] { return fs::exists(save_ / fault.settled_file); }, TRANSFER_TIMEOUT));
      const std::int64_t seen_at = status()->total_wanted_done;
      const std::int64_t settled = seen_at + 3 * static_cast<std::int64_t>(fault.limit_kib) * KiB / 2;
      ASSERT_TRUE(wait_status([&](const TorrentStatus& s) { return s.total_wanted_done >= settled; }, TRANSFER_TIMEOUT))
          << describe();
    }
    const auto before = status();
    ASSERT_TRUE(before);
    ASSERT_FALSE(before->is_seed) << "the fault must land mid-download";
    fault.fault(*disk_, save_);
  }

  // The engine holds the torrent and its record carries the error.
  ASSERT_TRUE(wait_status([](const TorrentStatus& s) { return !s.error.empty() && s.paused; }, FAULT_TIMEOUT))
      << describe();
  const TorrentStatus held = *status();
  EXPECT_FALSE(held.is_seed);
  EXPECT_EQ(held.download_rate, 0);

  // The list says paused, with the reason, in the user's language.
  for (const std::string language : {"en", "ru"}) {
    const std::string reason = t_in(language, fault.reason_key);
    const StatusDisplay shown = drawn_status(held, language);
    EXPECT_NE(shown.text.find(t_in(language, "status_paused")), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find(reason), std::string::npos) << shown.text << " / " << held.error;
  }

  // The hold lasts: later records still say paused with the error.
  for (int i = 0; i < 3; ++i) {
    const auto later = status();
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->paused);
    EXPECT_EQ(later->error, held.error);
  }

  fault.repair(*disk_);
  const ActionOutcome outcome = actions_->resume({hash()});
  EXPECT_TRUE(outcome.errors.empty());
  // The user's start clears the error at once.
  const auto resumed = status();
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->error.empty()) << resumed->error;
  EXPECT_FALSE(resumed->paused);
  EXPECT_EQ(drawn_status(*resumed, "en").text.find(t_in("en", fault.reason_key)), std::string::npos);

  proxy_->set_torrent_limits(hash(), 0, 0);
  // The hold let the seeder go; the resume forgot the peers (bans for the
  // pieces the lost file failed included), so the seeder the tracker names
  // is a new peer, dialled at once. A download without peers is announced
  // again, as the window's idle watch does.
  auto announced = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_status(
      [&](const TorrentStatus& s) {
        if (!s.checking && s.num_peers == 0 && std::chrono::steady_clock::now() - announced > 5s) {
          proxy_->force_announce_torrent(hash());
          announced = std::chrono::steady_clock::now();
        }
        return s.is_seed && !s.checking;
      },
      TRANSFER_TIMEOUT))
      << describe();

  // Every piece passes a full check from disk, and the bytes are the seeder's.
  ASSERT_TRUE(proxy_->force_recheck_torrent(hash()));
  ASSERT_TRUE(wait_status(
      [](const TorrentStatus& s) { return !s.checking && s.is_seed && s.total_wanted_done == PAYLOAD_BYTES; },
      TRANSFER_TIMEOUT))
      << describe();
  EXPECT_TRUE(status()->error.empty());
  expect_payload_in(save_);
  EXPECT_EQ(stray_files({save_}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HeldFaultTest,
    ::testing::Values(
        // 3 MiB do not fit into 1.5 MiB: the disk fills up by itself.
        HeldFault{"disk_full", 1536, 0, 0.0, {}, [](SmallDisk& disk) { ASSERT_TRUE(disk.remount(8192, false)); },
                  "storage_error_disk_full"},
        HeldFault{"read_only", 8192, 256, 0.25,
                  [](SmallDisk& disk, const fs::path&) { ASSERT_TRUE(disk.remount(8192, true)); },
                  [](SmallDisk& disk) { ASSERT_TRUE(disk.remount(8192, false)); }, "storage_error_read_only"},
        HeldFault{"file_deleted", 8192, 256, 0.4,
                  [](SmallDisk&, const fs::path& save) { ASSERT_TRUE(fs::remove(save / "payload" / "first.bin")); },
                  [](SmallDisk&) {}, "storage_error_file_missing", "payload/first.bin"}),
    [](const ::testing::TestParamInfo<HeldFault>& param_info) { return std::string(param_info.param.name); });

TEST_F(DiskFaultTest, removing_with_data_while_writes_are_queued_leaves_nothing_behind) {
  ENTER_NAMESPACE_OR_RETURN();
  START_OR_RETURN(8192);
  // Fast enough to keep the disk writes coming, slow enough (about 3 s for
  // the payload) that the remove lands in the middle of them on any machine.
  add_download(1024);
  ASSERT_TRUE(wait_status([](const TorrentStatus& s) { return s.total_wanted_done > 0 && !s.is_seed; },
                          TRANSFER_TIMEOUT))
      << describe();
  proxy_->remove_torrent(hash(), true);
  EXPECT_FALSE(status().has_value());
  EXPECT_TRUE(proxy_->handles().empty());
  // The engine still answers, and once it has shut down no late write can
  // bring a file back.
  EXPECT_TRUE(proxy_->get_session_debug().contains("listen_port"));
  const auto pid = static_cast<pid_t>(proxy_->process_id());
  proxy_->shutdown();
  ASSERT_TRUE(test::wait_until_ended(pid, 15s));
  EXPECT_EQ(crash_record(), "");
  proxy_.reset();
  EXPECT_FALSE(fs::exists(save_ / "payload" / "first.bin"));
  EXPECT_FALSE(fs::exists(save_ / "payload" / "inner" / "second.bin"));
  EXPECT_FALSE(fs::exists(save_ / "payload" / "third.bin"));
  EXPECT_EQ(stray_files({}), std::vector<std::string>{});
}

TEST_F(DiskFaultTest, moving_the_storage_mid_download_finishes_in_the_new_folder) {
  ENTER_NAMESPACE_OR_RETURN();
  START_OR_RETURN(8192);
  SmallDisk other(root_.path() / "disk2", 8192);
  ASSERT_TRUE(other.mounted()) << other.error();
  const fs::path moved = other.folder() / "moved";
  add_download(256);
  ASSERT_TRUE(wait_status([](const TorrentStatus& s) { return s.total_wanted_done >= PAYLOAD_BYTES / 4; },
                          TRANSFER_TIMEOUT))
      << describe();
  ASSERT_FALSE(status()->is_seed);
  ASSERT_TRUE(proxy_->set_torrent_save_path(hash(), path_text(moved)));
  ASSERT_TRUE(test::wait_until([&] { return proxy_->get_torrent_save_path(hash()) == path_text(moved); }, 20s));
  proxy_->set_torrent_limits(hash(), 0, 0);
  ASSERT_TRUE(wait_status([](const TorrentStatus& s) { return s.is_seed && !s.checking; }, TRANSFER_TIMEOUT))
      << describe();
  ASSERT_TRUE(proxy_->force_recheck_torrent(hash()));
  ASSERT_TRUE(wait_status(
      [](const TorrentStatus& s) { return !s.checking && s.is_seed && s.total_wanted_done == PAYLOAD_BYTES; },
      TRANSFER_TIMEOUT))
      << describe();
  EXPECT_TRUE(status()->error.empty());
  expect_payload_in(moved);
  EXPECT_EQ(stray_files({moved}), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm
