// Real transfers between two engines on 127.0.0.1 through a real tracker:
// download, client identity on the wire, control operations, priorities,
// limits, resume data and seeding from existing data.
#include "core/engine/resume_store.h"
#include "engine_fixture.h"
#include "support/loopback_swarm.h"
#include "support/torrent_builder.h"

#include <gtest/gtest.h>

#include <iostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

constexpr int TRANSFER_TIMEOUT_MS = 60000;
constexpr std::size_t KiB = 1024;

// A folder of three piece-aligned files: 1 MiB, 1 MiB and 512 KiB.
TorrentBuilder three_files() {
  return TorrentBuilder::multi_file("payload", {{{"first.bin"}, test::pattern_data(1024 * KiB, 11)},
                                                {{"middle", "second.bin"}, test::pattern_data(1024 * KiB, 12)},
                                                {{"third.bin"}, test::pattern_data(512 * KiB, 13)}})
      .piece_length(64 * KiB);
}

class EngineTransferTest : public ::testing::Test {
 protected:
  // Builds the torrent, starts the tracker for it and a seeder that verifies
  // existing data and announces itself.
  void start_swarm(TorrentBuilder builder) {
    builder_ = std::move(builder);
    ASSERT_TRUE(swarm_.start(builder_));
    built_ = builder_.build();
    torrent_file_ = swarm_.torrent_file(builder_);
  }

  void start_leecher() {
    leech_folder_ = root_.path() / "leech";
    fs::create_directories(leech_folder_);
    leecher_ = test::make_loopback_engine(leech_folder_);
  }

  bool wait_complete(int timeout_ms = TRANSFER_TIMEOUT_MS) {
    const bool done =
        test::wait_for_status(*leecher_, hash(), [](const TorrentStatus& s) { return s.is_seed; }, timeout_ms);
    if (!done) {
      for (const Json& record : leecher_->get_debug_snapshot()) std::cerr << "leecher: " << record.dump() << "\n";
      for (const Json& record : swarm_.seeder().get_debug_snapshot()) {
        std::cerr << "seeder: " << record.dump() << "\n";
      }
      std::cerr << "seeder session: " << swarm_.seeder().get_session_debug().dump() << "\n";
    }
    return done;
  }

  void expect_leech_data_equals_seed() {
    for (const test::TorrentPayloadFile& file : builder_.files()) {
      fs::path relative = builder_.name();
      for (const std::string& part : file.path) relative /= part;
      EXPECT_EQ(test::read_bytes(leech_folder_ / relative), file.data) << relative;
    }
  }

  [[nodiscard]] const std::string& hash() const { return built_.info_hash; }

  test::TempRoot root_;
  TorrentBuilder builder_ = TorrentBuilder::single_file("x", "x");
  test::BuiltTorrent built_;
  test::LoopbackSwarm swarm_{root_.path()};
  fs::path torrent_file_;
  fs::path leech_folder_;
  std::unique_ptr<TorrentCore> leecher_;
};

TEST_F(EngineTransferTest, seeding_from_existing_data_rechecks_without_reading_resume_data_or_downloading) {
  // Garbage where resume data would be: it must not be read on this path.
  ASSERT_TRUE(engine::store_resume_data(three_files().build().info_hash, "not resume data"));
  start_swarm(three_files());
  const auto status = test::status_of(swarm_.seeder(), hash());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_seed);
  EXPECT_EQ(status->total_payload_download, 0);
  EXPECT_EQ(status->total_size, 2560 * static_cast<std::int64_t>(KiB));
  EXPECT_DOUBLE_EQ(status->progress, 1.0);
}

TEST_F(EngineTransferTest, download_completes_byte_for_byte_then_controls_act_on_it) {
  start_swarm(three_files());
  start_leecher();
  ASSERT_EQ(leecher_->add_torrent_file(torrent_file_.string()), hash());
  ASSERT_TRUE(wait_complete());
  expect_leech_data_equals_seed();
  const auto done = test::status_of(*leecher_, hash());
  ASSERT_TRUE(done);
  EXPECT_GE(done->total_download, 2560 * static_cast<std::int64_t>(KiB));
  EXPECT_EQ(done->total_wanted_done, 2560 * static_cast<std::int64_t>(KiB));
  // Right after completion the rate is still up, so the estimate reads 0.
  EXPECT_LE(done->eta_seconds, 0);

  leecher_->pause_torrent(hash());
  EXPECT_TRUE(test::wait_for_status(*leecher_, hash(), [](const TorrentStatus& s) { return s.paused; }, 5000));
  leecher_->resume_torrent(hash());
  EXPECT_TRUE(test::wait_for_status(*leecher_, hash(), [](const TorrentStatus& s) { return !s.paused; }, 5000));
  leecher_->stop_torrent(hash());
  EXPECT_TRUE(test::wait_for_status(
      *leecher_, hash(), [](const TorrentStatus& s) { return s.paused && s.num_peers == 0; }, 5000));
  leecher_->resume_torrent(hash());
  EXPECT_TRUE(test::wait_for_status(*leecher_, hash(), [](const TorrentStatus& s) { return !s.paused; }, 5000));

  // Moving the data: the files arrive in the new folder.
  const fs::path moved = root_.path() / "moved";
  ASSERT_TRUE(leecher_->set_torrent_save_path(hash(), moved.string()));
  EXPECT_TRUE(test::wait_until([&] { return fs::exists(moved / "payload" / "third.bin"); }, 10s));
  EXPECT_TRUE(test::wait_until([&] { return leecher_->get_torrent_save_path(hash()) == moved.string(); }, 10s));

  leecher_->remove_torrent(hash(), true);
  EXPECT_TRUE(leecher_->handles().empty());
  EXPECT_FALSE(test::status_of(*leecher_, hash()));
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(moved / "payload" / "first.bin"); }, 10s));
  // The seeder keeps its data.
  EXPECT_TRUE(fs::exists(swarm_.seed_folder() / "payload" / "first.bin"));
}

TEST_F(EngineTransferTest, file_with_priority_zero_is_not_downloaded) {
  start_swarm(three_files());
  start_leecher();
  ASSERT_EQ(leecher_->add_torrent_file(torrent_file_.string()), hash());
  leecher_->set_file_priorities(hash(), {1, 0, 1});
  ASSERT_TRUE(wait_complete());
  const std::vector<FileRecord> files = leecher_->get_files(hash());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].priority, 0);
  EXPECT_EQ(test::read_bytes(leech_folder_ / "payload" / "first.bin"), builder_.files()[0].data);
  EXPECT_EQ(test::read_bytes(leech_folder_ / "payload" / "third.bin"), builder_.files()[2].data);
  const fs::path skipped = leech_folder_ / "payload" / "middle" / "second.bin";
  EXPECT_TRUE(!fs::exists(skipped) || test::read_bytes(skipped) != builder_.files()[1].data);
  const auto status = test::status_of(*leecher_, hash());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->total_size, 1536 * static_cast<std::int64_t>(KiB));
}

TEST_F(EngineTransferTest, torrent_download_limit_holds_the_transfer_back) {
  start_swarm(three_files());
  start_leecher();
  constexpr std::int64_t LIMIT = 64 * 1024;  // bytes/s
  constexpr std::int64_t PIECE = 64 * 1024;
  // The limiter may hand out up to three seconds of quota at once, and a
  // piece in flight on top of that.
  constexpr std::int64_t BURST = 3 * LIMIT + PIECE;
  // Nothing arrives before this moment, so the data held at any later look
  // is bounded by the limit times the time since then: a slow machine only
  // loosens that bound. Without the limit the 2.5 MiB cross loopback in a
  // fraction of a second and break it at the first look.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(leecher_->add_torrent_file(torrent_file_.string()), hash());
  leecher_->set_torrent_limits(hash(), static_cast<int>(LIMIT / 1024), 0);
  std::optional<TorrentStatus> seen;
  std::int64_t allowed = 0;
  // Waits until the limited transfer has brought 512 KiB (about 4 s at the
  // limit), or until a look finds more than the limit allows.
  ASSERT_TRUE(test::wait_until(
      [&] {
        seen = test::status_of(*leecher_, hash());
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        allowed = static_cast<std::int64_t>(static_cast<double>(LIMIT) * elapsed.count()) + BURST;
        return seen && (seen->total_wanted_done > allowed || seen->total_wanted_done >= 8 * PIECE);
      },
      std::chrono::milliseconds(TRANSFER_TIMEOUT_MS)));
  EXPECT_LE(seen->total_wanted_done, allowed);
  EXPECT_FALSE(seen->is_seed);

  leecher_->set_torrent_limits(hash(), 0, 0);
  EXPECT_TRUE(wait_complete());
}

TEST_F(EngineTransferTest, resume_data_from_shutdown_is_reused_when_added_again) {
  start_swarm(three_files());
  start_leecher();
  ASSERT_EQ(leecher_->add_torrent_file(torrent_file_.string()), hash());
  ASSERT_TRUE(wait_complete());
  leecher_->shutdown();
  ASSERT_TRUE(engine::load_resume_data(hash()));
  leecher_.reset();

  // A byte changed on disk is noticed only by a full check: with the resume
  // data the torrent is complete at once, and no peer is there to repair it.
  swarm_.seeder().pause_torrent(hash());
  const fs::path first = leech_folder_ / "payload" / "first.bin";
  std::string data = test::read_bytes(first);
  data[1000] = static_cast<char>(data[1000] ^ 0x55);
  test::write_bytes(first, data);

  leecher_ = test::make_loopback_engine(leech_folder_);
  ASSERT_EQ(leecher_->add_torrent_file(torrent_file_.string()), hash());
  ASSERT_TRUE(wait_complete(20000));
  const auto status = test::status_of(*leecher_, hash());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->total_payload_download, 0);
  EXPECT_FALSE(status->checking);
}

// Accepts one connection and returns the peer id of its handshake.
class HandshakeRecorder {
 public:
  HandshakeRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const void* raw = &address;
    if (::bind(fd_, static_cast<const sockaddr*>(raw), sizeof(address)) != 0 || ::listen(fd_, 4) != 0) return;
    socklen_t length = sizeof(address);
    void* out = &address;
    ::getsockname(fd_, static_cast<sockaddr*>(out), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HandshakeRecorder() {
    if (fd_ >= 0) ::close(fd_);
  }
  HandshakeRecorder(const HandshakeRecorder&) = delete;
  HandshakeRecorder& operator=(const HandshakeRecorder&) = delete;

  [[nodiscard]] int port() const { return port_; }

  std::string peer_id(int timeout_ms) const {
    pollfd listening{fd_, POLLIN, 0};
    if (::poll(&listening, 1, timeout_ms) != 1) return {};
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return {};
    std::string handshake;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (handshake.size() < 68 && std::chrono::steady_clock::now() < deadline) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 200) != 1) continue;
      char buffer[128];
      const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      handshake.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(client);
    if (handshake.size() < 68) return {};
    return handshake.substr(48, 20);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(EngineTransferTest, peers_see_a_peer_id_with_the_client_prefix_and_version) {
  const TorrentBuilder builder = TorrentBuilder::single_file("id.bin", test::pattern_data(64 * KiB, 5));
  const std::string info_hash = builder.build().info_hash;
  test::OpenTracker tracker({info_hash});
  ASSERT_TRUE(tracker.running());
  HandshakeRecorder recorder;
  ASSERT_GT(recorder.port(), 0);

  // The recorder announces itself as a seeder, in the clear.
  std::string raw_hash;
  for (std::size_t i = 0; i < info_hash.size(); i += 2) {
    raw_hash.push_back(static_cast<char>(std::stoi(info_hash.substr(i, 2), nullptr, 16)));
  }
  const std::string reply = tracker.announce_until_accepted("/announce?info_hash=" + test::url_encode_bytes(raw_hash) +
                                             "&peer_id=-XX0000-000000000000&port=" + std::to_string(recorder.port()) +
                                             "&uploaded=0&downloaded=0&left=0&compact=1&event=started");
  ASSERT_NE(reply.find("interval"), std::string::npos) << reply;

  TorrentBuilder announced = builder;
  announced.announce(tracker.announce_url());
  const fs::path file = root_.path() / "id.torrent";
  test::write_bytes(file, announced.build().bytes);
  leech_folder_ = root_.path() / "leech";
  TorrentCore core(test::loopback_engine_config(leech_folder_, "disable"), test::loopback_engine_options());
  ASSERT_EQ(core.add_torrent_file(file.string()), info_hash);

  const std::string peer_id = recorder.peer_id(20000);
  ASSERT_EQ(peer_id.size(), 20u);
  EXPECT_EQ(peer_id.substr(0, 8), "-ZJ0150-");
}

}  // namespace
}  // namespace qm
