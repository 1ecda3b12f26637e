// The properties dialog's live queries for a busy torrent: 40,000 pieces and
// 200 connected peers in the real engine process, asked through the bridge
// the way the dialog asks (get_peers with the dialog's limit, get_pieces for
// every piece), against the commands' time-out; and what one refresh of the
// dialog costs the window thread.
//
// The peers are this program's own: small fake peers on one thread, each
// from its own loopback address (127.0.0.2, 127.0.0.3, ...), that do the
// handshake with a peer id in the style of a common client, send a bit field
// holding a share of the pieces, unchoke, say they are interested and then
// only send keep-alives; whatever the engine sends is read and dropped.
// For this run only, the engine's per-torrent connection limit (100 by
// default) is raised so that all of them stay connected, and encryption is
// preferred instead of required (the fake peers speak the plain protocol).
//
//   core_proxy_peers_bench [--engine-exe PATH --config FILE] [--work DIR] [--peers N] [--pieces N]
//                          [--rounds N] [--timeout SECONDS]
//
// With --engine-exe the real program's engine process serves (its folder is
// the portable root, the configuration is read from --config); without, this
// program starts itself as the engine process with the loopback test
// configuration. It prints "figure <name> <value>" lines (times in ms) and
// exits 0 when the engine held the wanted number of peers, 1 when it did not
// (the figures are still printed), 2 on bad arguments, 3 on a failed set-up.
#include <QApplication>
#include <QCryptographicHash>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/core_proxy.h"
#include "core/engine/torrent_core.h"
#include "core/null_core.h"
#include "core/piece_wire.h"
#include "core/protocol_table.h"
#include "core/record_json.h"
#include "core/wire_format.h"
#include "core/worker_process.h"
#include "program_engine.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"
#include "session/properties/properties_rules.h"
#include "session/properties/properties_source.h"
#include "support/forwarding_engine.h"
#include "support/loopback_config.h"
#include "ui/properties/properties_dialog.h"
#include "utils/portable_paths.h"

namespace {

using qm::Json;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPieceLength = 16 * 1024;
// The window's refresh period with few torrents; the dialog's refresh runs
// on the same thread and is measured against it.
constexpr double kRefreshPeriodMs = 1200.0;
constexpr int kDialogRounds = 30;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void figure(const char* name, double value) { std::printf("figure %s %.3f\n", name, value); }

// median, p95 and max of a series, as figures named <stem>_median_ms etc.
void report_series(const std::string& stem, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const std::size_t p95 = std::min(samples.size() - 1, (samples.size() * 95 + 99) / 100 - 1);
  figure((stem + "_median_ms").c_str(), samples[samples.size() / 2]);
  figure((stem + "_p95_ms").c_str(), samples[p95]);
  figure((stem + "_max_ms").c_str(), samples.back());
}

std::string bstring(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

// A single-file torrent of `pieces` zero-filled pieces: every piece has the
// same hash, so nothing is hashed but one piece and no payload is written.
std::string zero_torrent(int pieces) {
  const QByteArray zero_hash =
      QCryptographicHash::hash(QByteArray(static_cast<int>(kPieceLength), '\0'), QCryptographicHash::Sha1);
  std::string hashes;
  hashes.reserve(static_cast<std::size_t>(pieces) * 20);
  for (int i = 0; i < pieces; ++i) hashes.append(zero_hash.constData(), 20);
  // A tracker on a closed loopback port: the trackers tab has rows to show.
  return "d8:announce" + bstring("http://127.0.0.1:9/announce") + "4:infod6:lengthi" +
         std::to_string(static_cast<std::int64_t>(pieces) * kPieceLength) + "e4:name" +
         bstring("peers-bench.bin") + "12:piece lengthi" + std::to_string(kPieceLength) + "e6:pieces" +
         bstring(hashes) + "ee";
}

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Peer ids in the styles of common clients, so the client column varies.
std::string peer_id(int index, std::mt19937& random) {
  static const char* const kPrefixes[] = {"-LT2090-", "-qB4650-", "-TR4040-", "A2-1-37-0-", "-ZJ0150-", "-qB5010-",
                                          "-TR3000-", "-LT1280-"};
  std::string id = kPrefixes[index % 8];
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  while (id.size() < 20) id.push_back(kAlphabet[random() % (sizeof kAlphabet - 1)]);
  return id;
}

std::string message(char id, const std::string& payload = {}) {
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(payload.size() + 1));
  std::string out(reinterpret_cast<const char*>(&length), 4);
  out.push_back(id);
  return out + payload;
}

// The fake peers: each one socket, driven by one poll loop on its own thread.
class FakeSwarm {
 public:
  FakeSwarm(int count, int port, const std::string& info_hash, int pieces) : port_(port) {
    std::mt19937 random(12345);
    const std::string hash = unhex(info_hash);
    peers_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      Peer& p = peers_[static_cast<std::size_t>(i)];
      p.address = htonl(0x7f000002u + static_cast<std::uint32_t>(i));  // 127.0.0.2 onwards
      // Each peer holds its own share of the pieces (a quarter to most of them).
      const int share = 25 + (i * 37) % 70;
      std::string bits(static_cast<std::size_t>((pieces + 7) / 8), '\0');
      for (int piece = 0; piece < pieces; ++piece)
        if (static_cast<int>(random() % 100) < share)
          bits[static_cast<std::size_t>(piece / 8)] = static_cast<char>(
              static_cast<unsigned char>(bits[static_cast<std::size_t>(piece / 8)]) | (0x80u >> (piece % 8)));
      p.out = std::string(1, '\x13') + "BitTorrent protocol" + std::string(8, '\0') + hash + peer_id(i, random) +
              message(5, bits) + message(1) + message(2);
    }
  }
  FakeSwarm(const FakeSwarm&) = delete;
  FakeSwarm& operator=(const FakeSwarm&) = delete;

  ~FakeSwarm() { stop(); }

  void start() { thread_ = std::thread([this] { run(); }); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Peer& p : peers_)
      if (p.fd >= 0) ::close(p.fd);
    for (Peer& p : peers_) p.fd = -1;
  }

  // Peers that got the engine's handshake back and are still connected.
  [[nodiscard]] int established() const { return established_.load(); }
  [[nodiscard]] int dropped() const { return dropped_.load(); }
  // Connections the engine closed before its handshake.
  [[nodiscard]] int refused() const { return refused_.load(); }

 private:
  enum class State { idle, connecting, handshaking, open, closed };
  struct Peer {
    std::uint32_t address = 0;
    int fd = -1;
    State state = State::idle;
    std::string out;
    std::size_t sent = 0;
    std::size_t received = 0;
    Clock::time_point last_send{};
    int attempts = 0;
  };

  void open_socket(Peer& p) {
    ++p.attempts;
    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p.fd < 0) return fail(p);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = p.address;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port_));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(p.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return fail(p);
    if (::connect(p.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)
      return fail(p);
    p.state = State::connecting;
    p.sent = 0;
    p.received = 0;
  }

  // A refused or dropped connection is tried again a few times.
  void fail(Peer& p) {
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
    if (p.state == State::open) {
      --established_;
      ++dropped_;
    } else if (p.state == State::handshaking) {
      ++refused_;
    }
    p.state = p.attempts < 5 ? State::idle : State::closed;
  }

  void flush(Peer& p) {
    while (p.sent < p.out.size()) {
      const ssize_t n = ::send(p.fd, p.out.data() + p.sent, p.out.size() - p.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(p);
        return;
      }
      p.sent += static_cast<std::size_t>(n);
      p.last_send = Clock::now();
    }
  }

  void drain(Peer& p) {
    char buffer[16384];
    for (int reads = 0; reads < 16; ++reads) {
      const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
      if (n == 0) return fail(p);
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(p);
        return;
      }
      p.received += static_cast<std::size_t>(n);
      // The engine's handshake is 68 bytes: then the peer counts as connected.
      if (p.state == State::handshaking && p.received >= 68) {
        p.state = State::open;
        ++established_;
      }
    }
  }

  void run() {
    // The engine's listen queue is short: only a few connects are in flight at once.
    constexpr int kInFlight = 8;
    std::vector<pollfd> fds;
    std::vector<Peer*> owners;
    while (!stop_) {
      int in_flight = 0;
      for (const Peer& p : peers_)
        if (p.state == State::connecting || p.state == State::handshaking) ++in_flight;
      for (Peer& p : peers_) {
        if (in_flight >= kInFlight) break;
        if (p.state != State::idle) continue;
        open_socket(p);
        if (p.state == State::connecting) ++in_flight;
      }
      fds.clear();
      owners.clear();
      const auto now = Clock::now();
      for (Peer& p : peers_) {
        if (p.fd < 0) continue;
        // A keep-alive every 20 s keeps the engine from timing the peer out.
        if (p.state == State::open && p.sent == p.out.size() && now - p.last_send > std::chrono::seconds(20)) {
          p.out.append(4, '\0');
          flush(p);
          if (p.fd < 0) continue;
        }
        short events = POLLIN;
        if (p.state == State::connecting || p.sent < p.out.size()) events |= POLLOUT;
        fds.push_back(pollfd{p.fd, events, 0});
        owners.push_back(&p);
      }
      if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        Peer& p = *owners[i];
        if (fds[i].revents == 0 || p.fd != fds[i].fd) continue;
        if (p.state == State::connecting) {
          int error = 0;
          socklen_t size = sizeof error;
          ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
          if (error != 0) {
            fail(p);
            continue;
          }
          if ((fds[i].revents & POLLOUT) == 0) continue;
          p.state = State::handshaking;
        }
        if (fds[i].revents & (POLLERR | POLLHUP)) {
          drain(p);
          if (p.fd >= 0) fail(p);
          continue;
        }
        if (fds[i].revents & POLLOUT) flush(p);
        if (p.fd >= 0 && (fds[i].revents & POLLIN)) drain(p);
      }
    }
  }

  int port_;
  std::vector<Peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> established_{0};
  std::atomic<int> dropped_{0};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

int listen_port(const Json& config) {
  const std::string listen = config.value("listen_interfaces", std::string());
  const std::size_t colon = listen.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(listen.c_str() + colon + 1);
}

// Answers the dialog's queries from answers read once from the real engine,
// changed a little on every call the way a live swarm changes them: every
// peer's rates and progress move, and a moving stretch of pieces changes
// hands, so each refresh has every peer row and part of the map to redraw.
class ReplayEngine final : public qm::test::ForwardingEngine {
 public:
  ReplayEngine(std::vector<qm::PeerRecord> peers, std::vector<qm::PieceRecord> pieces,
               std::vector<qm::TrackerRecord> trackers, std::vector<qm::FileRecord> files)
      : ForwardingEngine(std::make_unique<qm::NullCore>()),
        peers_(std::move(peers)),
        pieces_(std::move(pieces)),
        trackers_(std::move(trackers)),
        files_(std::move(files)) {}

  std::vector<qm::PeerRecord> get_peers(const std::string&, int limit) override {
    ++calls_;
    std::vector<qm::PeerRecord> out(peers_.begin(), peers_.begin() + std::min<std::ptrdiff_t>(limit, std::ssize(peers_)));
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i].down = static_cast<std::int64_t>((calls_ * 7919 + static_cast<int>(i) * 104729) % 900'000);
      out[i].up = static_cast<std::int64_t>((calls_ * 3571 + static_cast<int>(i) * 7907) % 300'000);
      out[i].progress = std::min(100.0, out[i].progress + 0.1 * calls_);
    }
    return out;
  }
  std::vector<qm::PieceRecord> get_pieces(const std::string&, int limit) override {
    std::vector<qm::PieceRecord> out(pieces_.begin(),
                                     pieces_.begin() + std::min<std::ptrdiff_t>(limit, std::ssize(pieces_)));
    const std::size_t stretch = out.size() / 20 + 1;
    const std::size_t from = (static_cast<std::size_t>(calls_) * stretch) % std::max<std::size_t>(1, out.size());
    for (std::size_t i = from; i < std::min(out.size(), from + stretch); ++i) {
      out[i].have = !out[i].have;
      out[i].availability += 1;
    }
    return out;
  }
  std::vector<qm::TrackerRecord> get_trackers(const std::string&) override { return trackers_; }
  std::vector<qm::FileRecord> get_files(const std::string&) override { return files_; }
  qm::TorrentOptions get_torrent_options(const std::string&) override { return {false, false, false}; }

 private:
  int calls_ = 0;
  std::vector<qm::PeerRecord> peers_;
  std::vector<qm::PieceRecord> pieces_;
  std::vector<qm::TrackerRecord> trackers_;
  std::vector<qm::FileRecord> files_;
};

double thread_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The bridge's own part of one answer, by this thread's CPU time: the
// response line as the engine process writes it, and reading it back into
// records as the window does. Prints <stem>_reply_bytes, <stem>_encode_cpu_ms
// and <stem>_decode_cpu_ms (medians).
template <typename Encode, typename Decode>
void report_wire(const std::string& stem, std::size_t records, Encode encode, Decode decode) {
  std::vector<double> encode_ms;
  std::vector<double> decode_ms;
  std::size_t bytes = 0;
  for (int round = 0; round < 9; ++round) {
    const double t0 = thread_cpu_ms();
    const std::string line = encode();
    const double t1 = thread_cpu_ms();
    const std::size_t read = decode(std::string_view(line).substr(0, line.size() - 1));
    const double t2 = thread_cpu_ms();
    if (read != records) std::fprintf(stderr, "%s: %zu records read back of %zu\n", stem.c_str(), read, records);
    bytes = line.size();
    encode_ms.push_back(t1 - t0);
    decode_ms.push_back(t2 - t1);
  }
  std::sort(encode_ms.begin(), encode_ms.end());
  std::sort(decode_ms.begin(), decode_ms.end());
  figure((stem + "_reply_bytes").c_str(), static_cast<double>(bytes));
  figure((stem + "_encode_cpu_ms").c_str(), encode_ms[encode_ms.size() / 2]);
  figure((stem + "_decode_cpu_ms").c_str(), decode_ms[decode_ms.size() / 2]);
}

struct DialogTimes {
  std::vector<double> refresh;
  std::vector<double> paint_peers;
  std::vector<double> paint_pieces;
};

// Live refreshes of a shown dialog over `engine`: the refresh itself (the
// queries, the table rules and the models), then one paint of the peers
// table and of the piece map as the window would draw them after it.
DialogTimes time_dialog(qm::EngineInterface& engine, const std::string& hash, int rounds) {
  qm::FixedEngineSource engines(engine);
  qm::ListRuntimeState runtime;
  const Json config{{"dht", false}, {"pex", false}, {"lsd", false}};
  qm::PropertiesSource source(engines, runtime, config, "en");
  qm::TorrentPropertiesDialog dialog(source, hash, "peers-bench", nullptr, {});
  dialog.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  DialogTimes times;
  for (int round = 0; round < rounds; ++round) {
    dialog.tabs()->setCurrentIndex(1);  // peers
    QApplication::processEvents();
    const auto t0 = Clock::now();
    dialog.refresh_live();
    const auto t1 = Clock::now();
    dialog.peers_view()->viewport()->repaint();
    const auto t2 = Clock::now();
    dialog.tabs()->setCurrentIndex(4);  // pieces
    QApplication::processEvents();
    const auto t3 = Clock::now();
    dialog.piece_map()->repaint();
    const auto t4 = Clock::now();
    times.refresh.push_back(ms(t1 - t0));
    times.paint_peers.push_back(ms(t2 - t1));
    times.paint_pieces.push_back(ms(t4 - t3));
  }
  dialog.close();
  return times;
}

std::unique_ptr<qm::EngineInterface> real_engine(const Json& config) {
  qm::TorrentCoreOptions options;
  options.route_probes = false;
  return std::make_unique<qm::TorrentCore>(config, options);
}

int run(int argc, char** argv) {
  std::string engine_exe;
  std::string config_file;
  std::string work;
  int peer_count = 200;
  int piece_count = 40000;
  int rounds = 50;
  double timeout_s = 180.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--engine-exe") engine_exe = std::filesystem::absolute(value).string();
    if (flag == "--config") config_file = value;
    if (flag == "--work") work = std::filesystem::absolute(value).string();
    if (flag == "--peers") peer_count = std::clamp(std::atoi(value.c_str()), 1, 60000);
    if (flag == "--pieces") piece_count = std::clamp(std::atoi(value.c_str()), 1, 1 << 21);
    if (flag == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
    if (flag == "--timeout") timeout_s = std::max(5.0, std::atof(value.c_str()));
  }
  if (engine_exe.empty() != config_file.empty()) {
    std::fprintf(stderr, "--engine-exe and --config go together\n");
    return 2;
  }
  QApplication app(argc, argv);
  QTemporaryDir scratch;
  if (work.empty()) work = scratch.path().toStdString();
  std::filesystem::create_directories(work + "/Downloads");

  Json config;
  std::unique_ptr<qm::CoreProxy> engine;
  if (!engine_exe.empty()) {
    const std::optional<Json> read = qm::bench::read_config_file(config_file);
    if (!read) return 2;
    config = *read;
  } else {
    config = qm::test::loopback_engine_config(work + "/Downloads");
  }
  // The engine keeps 100 connections per torrent by default: this run needs
  // room for every fake peer (the product's defaults are not touched).
  // The library turns incoming peers away beyond about two thirds of the
  // torrent's limit, so the limit is twice the peers wanted.
  config["max_connections_per_torrent"] = std::clamp(2 * peer_count, 100, 1000);
  config["connections_limit"] = std::clamp(2 * peer_count + 100, 500, 5000);
  // The fake peers speak the plain protocol; the product requires encryption
  // by default, which would turn them away.
  config["encryption"] = "prefer";
  if (!engine_exe.empty()) {
    engine = qm::bench::program_engine(config, engine_exe);
  } else {
    qm::set_portable_root_override(work);
    qm::CoreProxyOptions options;
    options.executable = qm::executable_path();
    options.extra_arguments = {"--portable-root", work};
    options.working_directory = work;
    engine = std::make_unique<qm::CoreProxy>(config, false, options);
  }
  qm::CoreProxy& proxy = *engine;
  const int port = listen_port(config);
  if (port <= 0) {
    std::printf("failed no listen port in the configuration\n");
    return 3;
  }

  const std::string torrent_path = work + "/peers-bench.torrent";
  std::ofstream(torrent_path, std::ios::binary) << zero_torrent(piece_count);
  qm::AddTorrentFileOptions add;
  add.save_path = work + "/Downloads";
  add.force_recheck = false;
  const std::string hash = proxy.add_torrent_file(torrent_path, add);
  if (hash.empty()) {
    std::printf("failed the engine did not add the torrent\n");
    proxy.shutdown();
    return 3;
  }

  // Peers that arrive while the torrent is still being checked are turned
  // away: the swarm starts once the engine reports it downloading.
  const auto ready_by = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < ready_by) {
    bool ready = false;
    for (const qm::TorrentStatus& status : proxy.get_status_snapshot())
      if (status.info_hash == hash && !status.checking && status.state == "downloading") ready = true;
    if (ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  FakeSwarm swarm(peer_count, port, hash, piece_count);
  swarm.start();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
  std::size_t seen = 0;
  int polls = 0;
  while (Clock::now() < deadline) {
    seen = proxy.get_peers(hash, qm::PROPERTIES_PEER_LIMIT).size();
    if (seen >= static_cast<std::size_t>(peer_count)) break;
    if (++polls % 40 == 0)
      std::fprintf(stderr, "engine peers %zu, fake peers established %d, dropped %d, refused %d\n", seen,
                   swarm.established(), swarm.dropped(), swarm.refused());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  figure("connect_seconds", std::chrono::duration<double>(Clock::now() - start).count());
  figure("fake_peers_established", swarm.established());
  std::fflush(stdout);

  // The dialog's own queries, alternated, after one untimed pair.
  const double peers_timeout = static_cast<double>(qm::command_spec("get_peers").timeout.count());
  const double pieces_timeout = static_cast<double>(qm::command_spec("get_pieces").timeout.count());
  std::vector<qm::PeerRecord> peers = proxy.get_peers(hash, qm::PROPERTIES_PEER_LIMIT);
  std::vector<qm::PieceRecord> pieces = proxy.get_pieces(hash, 1 << 22);
  std::vector<double> peer_samples;
  std::vector<double> piece_samples;
  std::size_t fewest_peers = peers.size();
  std::size_t fewest_pieces = pieces.size();
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    peers = proxy.get_peers(hash, qm::PROPERTIES_PEER_LIMIT);
    peer_samples.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    pieces = proxy.get_pieces(hash, 1 << 22);
    piece_samples.push_back(ms(Clock::now() - t0));
    fewest_peers = std::min(fewest_peers, peers.size());
    fewest_pieces = std::min(fewest_pieces, pieces.size());
  }
  figure("peers", static_cast<double>(fewest_peers));
  figure("pieces", static_cast<double>(fewest_pieces));
  figure("fake_peers_dropped", swarm.dropped());
  figure("fake_peers_refused", swarm.refused());
  report_series("get_peers", peer_samples);
  figure("get_peers_timeout_ms", peers_timeout);
  // Peers travel in the general encoding, pieces in their own (core/piece_wire.h).
  report_wire(
      "get_peers", peers.size(),
      [&] { return qm::encode_wire_record(Json{{"id", 1}, {"ok", true}, {"result", qm::to_json_list(peers)}}); },
      [](std::string_view line) { return qm::list_from_json(qm::parse_json(line)["result"], &qm::peer_from_json).size(); });
  report_series("get_pieces", piece_samples);
  figure("get_pieces_timeout_ms", pieces_timeout);
  report_wire(
      "get_pieces", pieces.size(), [&] { return qm::encode_piece_list_response(Json(1), pieces); },
      [](std::string_view line) { return qm::decode_piece_list_response(line).value_or(std::vector<qm::PieceRecord>{}).size(); });
  std::fflush(stdout);

  // The dialog's refresh on the window thread: first as the window runs it,
  // over the bridge (the refresh waits for the engine's answers), then over
  // the same answers held in memory, which leaves the rules and the models.
  const DialogTimes bridged = time_dialog(proxy, hash, std::min(kDialogRounds, rounds));
  report_series("refresh_bridge", bridged.refresh);
  ReplayEngine replay(peers, pieces, proxy.get_trackers(hash), proxy.get_files(hash));
  const DialogTimes local = time_dialog(replay, hash, std::max(kDialogRounds, rounds));
  report_series("refresh_models", local.refresh);
  report_series("paint_peers", local.paint_peers);
  report_series("paint_pieces", local.paint_pieces);
  figure("refresh_period_ms", kRefreshPeriodMs);
  figure("dialog_interval_ms", qm::TorrentPropertiesDialog::LIVE_INTERVAL_MS);
  std::fflush(stdout);

  swarm.stop();
  proxy.shutdown();
  return fewest_peers >= static_cast<std::size_t>(peer_count) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qm::is_worker_invocation(argc, argv)) {
    if (argc >= 4 && std::string(argv[2]) == "--portable-root") qm::set_portable_root_override(argv[3]);
    return qm::run_engine_process(&real_engine);
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::printf("failed %s\n", error.what());
    return 3;
  }
}
