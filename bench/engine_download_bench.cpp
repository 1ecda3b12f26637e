// Loopback download of one large torrent between two engines: the recheck of
// existing data, then the download rate for each disk storage kind and peer
// transport, with the CPU time the leeching engine spends per GiB.
// The seeder runs in a child process (this program again, with --seed) so
// the CPU figures are the leecher's alone.
// Usage: engine_download_bench [size_mib=1024] [storage=threaded|posix|mmap|all] [transport=tcp|utp|both|all]
//   storage "threaded" is the program's default. QUILLMERE_BENCH_ENCRYPTION=require|prefer|disable
//   sets both engines' encryption (default prefer; the program's default is require).
//   transport "both" is the program's default (TCP and uTP enabled); "all" runs tcp, utp and both.
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/torrent_core.h"
#include "support/opentracker.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"

// posix_spawn is passed this environment, so the child seeder inherits QUILLMERE_BENCH_ENCRYPTION
// and sets the same encryption.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// 1 MiB pieces. Since the size is a whole number of MiB, every piece is full; 1024 MiB gives 1024
// pieces.
constexpr std::int64_t PIECE = 1024 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

// A line such as "VmRSS:   123456 kB" yields 123456: atol skips the spaces and stops at " kB".
// Returns -1 when there is no such line.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Covers every thread of this process, so the engine's worker threads are included. Callers take
// differences between two readings.
double cpu_seconds_self() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// User plus system time of another process, from /proc (clock ticks).
double cpu_seconds_of(pid_t pid) {
  // The command name sits in parentheses and may contain spaces, so parsing starts after the last
  // ')'. start = close + 2 skips ") ". fields[k] is stat field k+3, so fields[11] and fields[12]
  // are fields 14 and 15. Returns -1 when the file has no ')'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t start = close + 2;
  while (start < text.size()) {
    const std::size_t space = text.find(' ', start);
    fields.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
  if (fields.size() < 13) return -1;
  // utime and stime are counted in clock ticks; dividing by ticks per second gives seconds.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
}

// Each call picks a fresh free loopback port, so the seeder and the leecher never share a listen
// address. When the variable is unset or empty, encryption is "prefer".
qm::Json loopback_config(const fs::path& save, const std::string& transport) {
  qm::Json config = qm::Json::object();
  config["listen_interfaces"] = "127.0.0.1:" + std::to_string(qm::test::free_loopback_port());
  for (const char* key : {"dht", "pex", "lsd", "upnp", "natpmp"}) config[key] = false;
  const char* encryption = std::getenv("QUILLMERE_BENCH_ENCRYPTION");
  config["encryption"] = encryption != nullptr && *encryption != '\0' ? encryption : "prefer";
  config["save_path"] = save.string();
  config["network"] = {{"transport_mode", transport}};
  return config;
}

qm::TorrentCoreOptions bench_options(qm::DiskStorage storage) {
  qm::TorrentCoreOptions options;
  options.route_probes = false;
  options.allow_peers_sharing_an_address = true;
  options.storage = storage;
  return options;
}

// Polls every 100 ms; returns true as soon as a snapshot shows the hash as a seed, false after
// timeout_s.
bool wait_seed(qm::TorrentCore& core, const std::string& hash, int timeout_s) {
  const auto deadline = clock_type::now() + std::chrono::seconds(timeout_s);
  while (clock_type::now() < deadline) {
    for (const qm::TorrentStatus& s : core.get_status_snapshot()) {
      if (s.info_hash == hash && s.is_seed) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

const char* storage_name(qm::DiskStorage storage) {
  switch (storage) {
    case qm::DiskStorage::threaded:
      return "threaded";
    case qm::DiskStorage::posix:
      return "posix";
    case qm::DiskStorage::mmap:
      return "mmap";
  }
  return "?";
}

// Any name other than posix or mmap gives threaded.
qm::DiskStorage storage_named(const std::string& name) {
  if (name == "posix") return qm::DiskStorage::posix;
  if (name == "mmap") return qm::DiskStorage::mmap;
  return qm::DiskStorage::threaded;
}

// The child: verifies the data, seeds it, says "ready" and lives until its
// standard input closes (or 30 minutes pass).
int run_seeder(const std::string& torrent, const std::string& folder, const std::string& storage,
               const std::string& transport, const std::string& hash) {
  // The child rechecks the data first and prints "ready" only once it seeds. After that it only
  // watches stdin. Bytes it reads are thrown away, and EOF or a read error ends it. With no EOF it
  // lasts 30 minutes.
  qm::test::TempRoot root;
  qm::TorrentCore seeder(loopback_config(folder, transport), bench_options(storage_named(storage)));
  qm::AddTorrentFileOptions seed;
  seed.seed_if_exists = true;
  seed.force_recheck = true;
  seeder.add_torrent_file(torrent, seed);
  if (!wait_seed(seeder, hash, 600)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  const auto deadline = clock_type::now() + std::chrono::minutes(30);
  while (clock_type::now() < deadline) {
    if (poll(&input, 1, 500) > 0) {
      char byte = 0;
      if (read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  return 0;
}

// -1 marks a pid or descriptor that was never set.
struct Seeder {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

// The child's stdin is in_pipe's read end and its stdout is out_pipe's write end. The parent's
// ends are closed in the child, so closing to_child later gives the child EOF. The child is this
// executable, run with --seed and five values, which is the argc == 7 that main checks.
Seeder start_seeder(const fs::path& torrent, const fs::path& folder, const char* storage,
                    const std::string& transport, const std::string& hash) {
  Seeder child;
  int in_pipe[2];
  int out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe,       "--seed", torrent.string(), folder.string(), storage,
                                   transport, hash};
  std::vector<char*> argv;
  // The pointers stay valid because args outlives the posix_spawn call.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so a read on from_child returns 0 once the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.to_child = in_pipe[1];
  child.from_child = out_pipe[0];
  return child;
}

// Output is gathered until "ready" appears, because one read may return only part of the word. EOF
// or a read error returns false at once.
bool wait_ready(const Seeder& child, int timeout_s) {
  std::string seen;
  const auto deadline = clock_type::now() + std::chrono::seconds(timeout_s);
  pollfd output{child.from_child, POLLIN, 0};
  while (clock_type::now() < deadline) {
    if (poll(&output, 1, 500) <= 0) continue;
    char buffer[64];
    const ssize_t got = read(child.from_child, buffer, sizeof buffer);
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (seen.find("ready") != std::string::npos) return true;
  }
  return false;
}

// After its stdin closes the child returns on its own; it gets 100 × 100 ms = 10 s before SIGKILL,
// and it is always reaped.
void stop_seeder(Seeder& child) {
  if (child.to_child >= 0) close(child.to_child);
  if (child.from_child >= 0) close(child.from_child);
  if (child.pid <= 0) return;
  // Closing its input ends it; a child that hangs is ended by its id.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child.pid, SIGKILL);
  waitpid(child.pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: the seven-argument form that start_seeder builds.
  if (argc == 7 && std::strcmp(argv[1], "--seed") == 0)
    return run_seeder(argv[2], argv[3], argv[4], argv[5], argv[6]);
  // A non-numeric size gives atoi 0, which becomes 1 MiB.
  const std::int64_t size_mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const std::string which = argc > 2 ? argv[2] : "threaded";
  const std::string transport_arg = argc > 3 ? argv[3] : "both";
  const std::vector<std::string> transports = transport_arg == "all"
                                                  ? std::vector<std::string>{"tcp", "utp", "both"}
                                                  : std::vector<std::string>{transport_arg};
  const std::int64_t size = size_mib * 1024 * 1024;
  // Per-GiB divisor: 1024 MiB gives 1.0, 512 MiB gives 0.5.
  const double gib = static_cast<double>(size_mib) / 1024.0;
  qm::test::TempRoot root;

  // The payload is written piece by piece so memory stays small.
  const fs::path seed_folder = root.path() / "seed";
  fs::create_directories(seed_folder);
  // The 20-byte SHA-1 of each piece is appended in order, giving the "pieces" string of the info
  // dictionary.
  std::string pieces;
  {
    std::ofstream out(seed_folder / "big.bin", std::ios::binary);
    for (std::int64_t offset = 0, i = 0; offset < size; offset += PIECE, ++i) {
      // Each piece's pattern is seeded by its index, so pieces differ and each hash is taken from
      // the exact bytes written.
      const std::string chunk = qm::test::pattern_data(
          static_cast<std::size_t>(std::min(PIECE, size - offset)), static_cast<std::uint32_t>(i));
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      pieces += qm::test::sha1_bytes(chunk);
    }
  }
  qm::test::BNode info = qm::test::BNode::dict();
  info.set("name", qm::test::BNode::text("big.bin"));
  info.set("length", qm::test::BNode::number(size));
  info.set("piece length", qm::test::BNode::number(PIECE));
  info.set("pieces", qm::test::BNode::text(pieces));
  // The info hash is the hex SHA-1 of the bencoded info dictionary. announce lies outside it, so
  // the hash is known before the tracker that needs it starts.
  const std::string hash = qm::test::hex_of(qm::test::sha1_bytes(qm::test::bencode(info)));
  qm::test::OpenTracker tracker({hash});
  if (!tracker.running()) {
    std::fprintf(stderr, "tracker did not start\n");
    return 1;
  }
  qm::test::BNode document = qm::test::BNode::dict();
  document.set("announce", qm::test::BNode::text(tracker.announce_url()));
  document.set("info", info);
  const fs::path torrent = root.path() / "big.torrent";
  qm::test::write_bytes(torrent, qm::test::bencode(document));

  for (const qm::DiskStorage storage :
       {qm::DiskStorage::threaded, qm::DiskStorage::posix, qm::DiskStorage::mmap}) {
    const char* name = storage_name(storage);
    if (which != "all" && which != name) continue;
    {
      // Recheck of complete data (hot in the page cache, as just written).
      qm::TorrentCore checker(loopback_config(seed_folder, "tcp"), bench_options(storage));
      qm::AddTorrentFileOptions seed;
      seed.seed_if_exists = true;
      seed.force_recheck = true;
      const double cpu_start = cpu_seconds_self();
      const auto recheck_start = clock_type::now();
      checker.add_torrent_file(torrent.string(), seed);
      if (!wait_seed(checker, hash, 600)) {
        std::fprintf(stderr, "%s: recheck did not verify\n", name);
        return 1;
      }
      const double recheck_s = seconds_since(recheck_start);
      const double cpu = cpu_seconds_self() - cpu_start;
      std::printf("storage=%s size_mib=%lld recheck_s=%.2f recheck_mib_s=%.1f recheck_cpu_s_per_gib=%.2f\n",
                  name, static_cast<long long>(size_mib), recheck_s,
                  static_cast<double>(size_mib) / recheck_s, cpu / gib);
      std::fflush(stdout);
      // big.bin must stay in seed_folder, because the child seeder verifies and seeds it next.
      checker.remove_torrent(hash, false);
    }
    for (const std::string& transport : transports) {
      const fs::path leech_folder = root.path() / (std::string("leech-") + name + "-" + transport);
      fs::create_directories(leech_folder);
      Seeder child = start_seeder(torrent, seed_folder, name, transport, hash);
      // A spawn failure or no "ready" within 600 s stops the child and ends the program with 1.
      if (child.pid <= 0 || !wait_ready(child, 600)) {
        std::fprintf(stderr, "%s/%s: seeder did not start\n", name, transport.c_str());
        stop_seeder(child);
        return 1;
      }
      // The result is ignored; the leecher starts even if the tracker has not seen the seeder
      // within 10 s.
      tracker.wait_for_seeders(hash, 1, 10000);
      const long rss_before = resident_kib();
      double download_s = 0;
      double cpu = 0;
      double seeder_cpu = 0;
      bool done = false;
      {
        qm::TorrentCore leecher(loopback_config(leech_folder, transport), bench_options(storage));
        // The child's CPU is sampled over the same span as the leecher's, for
        // seeder_cpu_s_per_gib.
        const double seeder_cpu_start = cpu_seconds_of(child.pid);
        const double cpu_start = cpu_seconds_self();
        const auto download_start = clock_type::now();
        leecher.add_torrent_file(torrent.string());
        // On a timeout download_s includes the whole 1200 s wait, and complete=0 marks the line.
        done = wait_seed(leecher, hash, 1200);
        download_s = seconds_since(download_start);
        cpu = cpu_seconds_self() - cpu_start;
        seeder_cpu = cpu_seconds_of(child.pid) - seeder_cpu_start;
        std::printf(
            "storage=%s transport=%s size_mib=%lld download_s=%.2f download_mib_s=%.1f cpu_s_per_gib=%.2f "
            "seeder_cpu_s_per_gib=%.2f complete=%d rss_before_mib=%.0f rss_after_mib=%.0f\n",
            name, transport.c_str(), static_cast<long long>(size_mib), download_s,
            static_cast<double>(size) / MIB / download_s, cpu / gib, seeder_cpu / gib, done ? 1 : 0,
            static_cast<double>(rss_before) / 1024.0, static_cast<double>(resident_kib()) / 1024.0);
        std::fflush(stdout);
        leecher.remove_torrent(hash, true);
      }
      // The child is stopped after the leecher's scope ends. The folder is removed through an
      // error_code, so a failure does not throw.
      stop_seeder(child);
      std::error_code ec;
      fs::remove_all(leech_folder, ec);
    }
  }
  return 0;
}
