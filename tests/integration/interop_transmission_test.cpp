// This program's engine process downloading from transmission-daemon on
// 127.0.0.1 (DHT, local discovery, peer exchange, UPnP and NAT-PMP off on
// both sides, one loopback tracker) through a magnet link whose metadata only
// the daemon has, with encryption required on both sides; it counts only when
// the engine's file equals the payload byte for byte. The benchmark's interop
// row runs the whole matrix, both directions, with three clients.
#include "core/core_proxy.h"
#include "support/file_bytes.h"
#include "support/loopback_config.h"
#include "support/opentracker.h"
#include "support/program_engine.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"

#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

// Sizes the payload and piece length in SetUp: 48 pieces of 32 KiB plus 1000 bytes is 1,573,864
// bytes, so the torrent has 49 pieces with a short last one.
constexpr std::size_t KiB = 1024;
// SetUp skips the whole test when either this binary or the remote tool is absent.
const char* const DAEMON = "/usr/bin/transmission-daemon";
const char* const REMOTE = "/usr/bin/transmission-remote";

std::string text(const fs::path& path) { return path_text(path); }

// One transmission-daemon with a settings file of its own; ended by its process id.
class TransmissionDaemon {
 public:
  // Any encryption value other than "require" is written as 1, so only "require" makes the daemon
  // refuse unencrypted peers.
  TransmissionDaemon(const fs::path& folder, const fs::path& download_dir, const std::string& encryption)
      : rpc_port_(test::free_loopback_port()) {
    // The config folder must exist before settings.json is opened in it, or the write is silently
    // lost.
    const fs::path config = folder / "config";
    fs::create_directories(config);
    fs::create_directories(download_dir);
    // "encryption": 1 prefers encrypted peers, 2 requires them.
    std::ofstream(config / "settings.json")
        << "{\n\"dht-enabled\": false, \"lpd-enabled\": false, \"pex-enabled\": false,\n"
        << "\"port-forwarding-enabled\": false, \"utp-enabled\": false,\n"
        << "\"bind-address-ipv4\": \"127.0.0.1\", \"bind-address-ipv6\": \"::1\",\n"
        << "\"peer-port\": " << test::free_loopback_port() << ", \"peer-port-random-on-start\": false,\n"
        << "\"rpc-enabled\": true, \"rpc-bind-address\": \"127.0.0.1\", \"rpc-port\": " << rpc_port_ << ",\n"
        << "\"rpc-whitelist-enabled\": true, \"rpc-whitelist\": \"127.0.0.1\",\n"
        << "\"rpc-authentication-required\": false, \"blocklist-enabled\": false,\n"
        << "\"encryption\": " << (encryption == "require" ? 2 : 1) << ",\n"
        << "\"download-dir\": \"" << download_dir.string() << "\", \"incomplete-dir-enabled\": false,\n"
        << "\"rename-partial-files\": false, \"start-added-torrents\": true, \"message-level\": 2\n}\n";
    // The daemon gets only PATH and HOME, with HOME set to the test folder rather than the
    // caller's.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(folder.string()));
    process_.setProcessEnvironment(env);
    // Both output channels go to daemon.log under the test folder, one file to read when the
    // daemon misbehaves.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QString::fromStdString((folder / "daemon.log").string()));
    process_.start(QString::fromLatin1(DAEMON), {QStringLiteral("-f"), QStringLiteral("-g"),
                                                 QString::fromStdString(config.string())});
    // The wait's result is not checked here; SetUp asserts running() instead.
    process_.waitForStarted(10000);
  }
  // Terminates first and waits up to 5 s, then kills and waits again.
  ~TransmissionDaemon() {
    if (process_.state() != QProcess::NotRunning) {
      process_.terminate();
      if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
      }
    }
  }
  // The class owns a running QProcess, so copies are forbidden.
  TransmissionDaemon(const TransmissionDaemon&) = delete;
  TransmissionDaemon& operator=(const TransmissionDaemon&) = delete;

  [[nodiscard]] bool running() const { return process_.state() == QProcess::Running; }

  // transmission-remote against this daemon (bounded); its output, nothing when it failed.
  std::optional<std::string> remote(const QStringList& args) const {
    QProcess call;
    call.setProcessChannelMode(QProcess::MergedChannels);
    // Every call targets this daemon's own RPC port on the loopback address.
    call.start(QString::fromLatin1(REMOTE), QStringList{QStringLiteral("127.0.0.1:%1").arg(rpc_port_)} + args);
    // A call that takes longer than 15 s is killed and reported as failed.
    if (!call.waitForFinished(15000)) {
      call.kill();
      call.waitForFinished(5000);
      return std::nullopt;
    }
    const std::string out = call.readAll().toStdString();
    // A crash or non-zero exit yields nothing, even if the tool printed something.
    if (call.exitStatus() != QProcess::NormalExit || call.exitCode() != 0) return std::nullopt;
    return out;
  }

  // Listing torrents succeeds only once the RPC server answers, so SetUp polls this.
  [[nodiscard]] bool answers() const { return remote({QStringLiteral("-l")}).has_value(); }

 private:
  // Set in the initializer list because the constructor body writes it into settings.json and
  // remote() reuses it.
  int rpc_port_;
  QProcess process_;
};

class InteropTransmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before any QProcess is created, by the daemon or the proxy.
    test::ensure_core_application();
    if (!fs::exists(DAEMON) || !fs::exists(REMOTE))
      GTEST_SKIP() << "transmission-daemon or transmission-remote missing (scripts/install-deps.sh installs them)";
    payload_ = test::pattern_data(48 * 32 * KiB + 1000, 31);
    // The info hash is taken before the announce URL is added; the announce key lies outside the
    // info dictionary, so the hash handed to the tracker stays valid.
    builder_ = TorrentBuilder::single_file("interop.bin", payload_).piece_length(32 * KiB);
    hash_ = builder_.build().info_hash;
    tracker_ = std::make_unique<test::OpenTracker>(std::vector<std::string>{hash_});
    ASSERT_TRUE(tracker_->running());
    builder_.announce(tracker_->announce_url());
    torrent_ = root_.path() / "in" / "interop.torrent";
    builder_.write_torrent(torrent_);

    // The same mode goes to the daemon and to the engine's config, so neither side accepts a
    // plaintext connection.
    const std::string encryption = "require";
    daemon_ = std::make_unique<TransmissionDaemon>(root_.path() / "transmission", root_.path() / "transmission-dl",
                                                   encryption);
    ASSERT_TRUE(daemon_->running());
    ASSERT_TRUE(test::wait_until([&] { return daemon_->answers(); }, 20s, 100ms)) << "the daemon's RPC never answered";

    const CoreProxyOptions options = test::program_engine_options(root_.path() / "app");
    proxy_ = std::make_unique<CoreProxy>(test::loopback_engine_config(root_.path() / "Downloads", encryption), false,
                                         options);
  }

  // The pid is read before shutdown so the test can check the engine process really ended within
  // 15 s.
  void TearDown() override {
    if (proxy_) {
      const auto pid = static_cast<pid_t>(proxy_->process_id());
      proxy_->shutdown();
      EXPECT_TRUE(test::wait_until_ended(pid, 15s));
    }
  }

  // True once any torrent is a finished, non-checking, error-free seed; only one torrent is ever
  // added.
  [[nodiscard]] bool engine_seeding() const {
    for (const TorrentStatus& s : proxy_->get_status_snapshot())
      if (s.is_seed && !s.checking && s.progress >= 1.0 && s.error.empty()) return true;
    return false;
  }

  std::string payload_;
  // Members are destroyed in reverse order, so proxy_, daemon_ and tracker_ go before root_.
  test::TempRoot root_;
  // Replaced in SetUp by the real single-file builder.
  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "x");
  std::string hash_;
  fs::path torrent_;
  std::unique_ptr<test::OpenTracker> tracker_;
  std::unique_ptr<TransmissionDaemon> daemon_;
  std::unique_ptr<CoreProxy> proxy_;
};

TEST_F(InteropTransmissionTest, a_magnet_downloads_from_the_daemon_byte_for_byte_with_encryption_required) {
  const fs::path seed_dir = root_.path() / "transmission-seed";
  // The daemon seeds from this folder, not from its own download directory.
  builder_.write_payload(seed_dir);
  ASSERT_TRUE(daemon_->remote({QStringLiteral("-a"), QString::fromStdString(text(torrent_)), QStringLiteral("-w"),
                               QString::fromStdString(text(seed_dir))}));
  // Verification makes the daemon find the payload complete so it announces as a seeder.
  ASSERT_TRUE(daemon_->remote({QStringLiteral("-t"), QStringLiteral("all"), QStringLiteral("-v")}));
  // The tracker must list one seeder within 30000 ms before the magnet is added.
  ASSERT_TRUE(tracker_->wait_for_seeders(hash_, 1, 30000)) << "the daemon never announced as a seeder";

  // Only the daemon has the metadata: the engine fetches it before any piece.
  const std::string link = "magnet:?xt=urn:btih:" + hash_ + "&tr=" +
                           QUrl::toPercentEncoding(QString::fromStdString(tracker_->announce_url())).toStdString();
  // The engine is expected to report the same info hash as the torrent built in SetUp.
  EXPECT_EQ(proxy_->add_magnet(link), hash_);
  // Matches the Downloads folder given to the engine's config in SetUp.
  const fs::path file = root_.path() / "Downloads" / "interop.bin";
  // Both conditions are polled together every 200 ms for up to 60 s; on failure the message shows
  // how many bytes arrived.
  EXPECT_TRUE(test::wait_until([&] { return engine_seeding() && test::read_bytes(file) == payload_; }, 60s, 200ms))
      << "the engine's copy is " << test::read_bytes(file).size() << " of " << payload_.size() << " bytes";
}

}  // namespace
}  // namespace qm
