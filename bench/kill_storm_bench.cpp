// Kill storm: a portable install whose window process and engine process are
// killed with SIGKILL at random moments while torrents are being added, each
// kill followed by a restart, and after every restart a check that nothing
// the user had for a whole session period is gone:
//   - Data/app.db passes PRAGMA integrity_check;
//   - every torrent that was in the list one session period before the kill
//     is in the stored session document again, with its paused hold, and the
//     restore loaded every stored entry into the engine;
//   - every torrent whose resume data held pieces one session period before
//     the kill still has resume data with at least those pieces.
//
//   kill_storm_bench [--kills N] [--torrents N] [--seeded N] [--payload N]
//                    [--max-delay-ms N] [--long-life-percent N] [--seed N]
//
// The list starts with --seeded torrents held paused (a saved session written
// as the window writes it); the others are added through the hand-off of a
// second launch (`quillmere <file.torrent> ...` while one runs), the one
// outside entry point for a torrent. Pause, rename and remove have no entry
// point outside the window, so the paused holds are the seeded ones.
// --payload torrents have their complete data in Downloads, so they seed and
// their resume data holds every piece. Most kills come within
// --max-delay-ms of the restart; --long-life-percent of the lives last a
// session period or more, long enough for the periodic save of resume data.
//
// Prints the counts and exits 1 on any loss, 2 when the storm could not run.
// Every process is ended by its id. Runs on loopback only.
#include <signal.h>
#include <unistd.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <system_error>
#include <string>
#include <vector>

#include "core/engine/bencode_reader.h"
#include "session/engine_source.h"
#include "session/persistence/session_persistence.h"
#include "support/file_bytes.h"
#include "support/portable_install.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "synthetic_engine.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"
#include "utils/state_db.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

struct Options {
  int kills = 1000;
  int torrents = 500;
  int seeded = 100;
  int payload = 20;
  int max_delay_ms = 3000;
  int long_life_percent = 10;
  unsigned seed = 1;
};

struct Counts {
  int kills = 0;
  int window_kills = 0;
  int engine_kills = 0;
  int restarts = 0;
  int torrents_lost = 0;
  int holds_lost = 0;
  int restore_skipped = 0;
  int progress_lost = 0;
  int integrity_failures = 0;
  int handoffs = 0;
  int handoff_failures = 0;
  int restart_failures = 0;
};

struct Torrent {
  std::string hash;
  std::string file;
  bool paused = false;   // held paused by the user (the seeded ones)
  bool payload = false;  // complete data in Downloads
  std::optional<Clock::time_point> handed_off;  // the last accepted hand-off, not yet settled
  std::optional<Clock::time_point> in_list;     // in the window's list since
};

// The session timer's period for a list of this size.
seconds session_period(int torrents) {
  if (torrents >= 400) return seconds(20);
  if (torrents >= 200) return seconds(15);
  return seconds(10);
}

// How long after an accepted hand-off the torrent is surely in the list: the
// answer goes out before the add, which takes one engine request.
constexpr milliseconds kAddSettle{3000};
constexpr milliseconds kRestartTimeout{120000};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const long value = std::strtol(argv[++i], nullptr, 10);
    if (value < 0) return false;
    if (arg == "--kills") options.kills = static_cast<int>(value);
    else if (arg == "--torrents") options.torrents = static_cast<int>(value);
    else if (arg == "--seeded") options.seeded = static_cast<int>(value);
    else if (arg == "--payload") options.payload = static_cast<int>(value);
    else if (arg == "--max-delay-ms") options.max_delay_ms = static_cast<int>(value);
    else if (arg == "--long-life-percent") options.long_life_percent = static_cast<int>(value);
    else if (arg == "--seed") options.seed = static_cast<unsigned>(value);
    else return false;
  }
  options.seeded = std::min(options.seeded, options.torrents);
  options.payload = std::min(options.payload, options.torrents);
  return true;
}

// Pieces a resume file says the torrent has; nothing when the file is
// missing or is not a resume document.
std::optional<int> resume_pieces(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto document = qm::engine::decode_bencode(bytes);
  if (!document || !document->is_dict()) return std::nullopt;
  const auto* pieces = document->find("pieces");
  if (pieces == nullptr || !pieces->is_bytes()) return 0;
  int have = 0;
  for (const char c : pieces->bytes) have += (static_cast<unsigned char>(c) & 1) != 0 ? 1 : 0;
  return have;
}

// The engine process of a window: its child. The launcher logs the first
// engine's pid, but not that of an engine restarted in place, so the process
// table is asked.
pid_t engine_of(pid_t window) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    if (parent == window && state != "Z") return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// Reads app.log as it grows: the lines that mark a restore or a failed restart.
class LogFollower {
 public:
  explicit LogFollower(fs::path path) : path_(std::move(path)) {}

  void poll() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < offset_) offset_ = 0;
    if (size == offset_) return;
    in.seekg(offset_);
    std::string chunk(static_cast<std::size_t>(size - offset_), '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    pending_ += chunk;
    offset_ = size;
    std::size_t start = 0;
    for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      line(pending_.substr(start, end - start));
      start = end + 1;
    }
    pending_.erase(0, start);
  }

  int restores = 0;
  int restart_failures = 0;
  int last_entries = 0;
  int last_loaded = 0;

 private:
  void line(const std::string& text) {
    if (const auto at = text.find("Session restored: entries="); at != std::string::npos) {
      ++restores;
      last_entries = std::atoi(text.c_str() + at + 26);
      const auto loaded = text.find("loaded=", at);
      last_loaded = loaded == std::string::npos ? 0 : std::atoi(text.c_str() + loaded + 7);
    } else if (text.find("Core process restart failed") != std::string::npos) {
      ++restart_failures;
    }
  }

  fs::path path_;
  std::streamoff offset_ = 0;
  std::string pending_;
};

class Storm {
 public:
  explicit Storm(Options options) : options_(options), rng_(options.seed), log_(install_.app_log_path()) {}

  int run() {
    if (!install_.ready()) return fail("the portable install could not be made");
    if (!prepare()) return 2;
    const auto started = Clock::now();
    if (!start_window()) return fail("the first window did not restore its session");
    for (int i = 0; i < options_.kills; ++i) {
      live_until_kill();
      const auto killed_at = Clock::now();
      const bool window = std::bernoulli_distribution(0.5)(rng_);
      if (!kill_and_restart(window)) return finish(started, 2);
      check_after_restart(killed_at);
      if ((i + 1) % 25 == 0) print("progress", started);
    }
    return finish(started, 0);
  }

 private:
  // Says what went wrong and keeps the install's logs beside the storm,
  // since its folder goes away with it.
  bool complain(const std::string& why) const {
    std::fprintf(stderr, "kill storm: %s\n", why.c_str());
    const fs::path kept = fs::current_path() / ("kill-storm-failure-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(kept, ec);
    for (const char* name : {"app.log", "core_worker.log", "crash.log", "core_worker_crash.log"}) {
      fs::copy_file(install_.root() / "Data" / name, kept / name, fs::copy_options::overwrite_existing, ec);
    }
    if (window_ != nullptr) {
      std::ofstream(kept / "window-output.txt")
          << window_->readAllStandardOutput().toStdString() << window_->readAllStandardError().toStdString();
    }
    std::fprintf(stderr, "kill storm: logs kept in %s\n", kept.c_str());
    return false;
  }
  int fail(const std::string& why) const {
    (void)complain(why);
    return 2;
  }

  // Torrent files, payloads and the saved session of the seeded torrents.
  bool prepare() {
    const fs::path root = install_.root();
    const fs::path input = root / "storm-input";
    const fs::path downloads = root / "Downloads";
    fs::create_directories(input);
    fs::create_directories(downloads);
    const int payload_every = options_.payload > 0 ? std::max(1, options_.torrents / options_.payload) : 0;
    for (int i = 0; i < options_.torrents; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "storm-%04d.bin", i);
      const auto builder = qm::test::TorrentBuilder::single_file(name, qm::test::pattern_data(64 * 1024, 7000u + static_cast<unsigned>(i)))
                               .piece_length(16 * 1024);
      Torrent torrent;
      torrent.hash = builder.build().info_hash;
      torrent.file = qm::path_text(builder.write_torrent(input / (std::string(name) + ".torrent")));
      torrent.paused = i < options_.seeded;
      torrent.payload = payload_every > 0 && i % payload_every == 0 && payload_count_++ < options_.payload;
      if (torrent.payload) builder.write_payload(downloads);
      torrents_.push_back(torrent);
    }
    if (options_.seeded > 0 && !write_seeded_session()) return false;
    return true;
  }

  // The seeded torrents held paused, saved as the window saves its list.
  bool write_seeded_session() {
    qm::set_portable_root_override(install_.root());
    const qm::Json config = qm::read_state_value(qm::STATE_KEY_CONFIG, qm::Json::object());
    qm::bench::SyntheticEngine engine({});
    qm::ListRuntimeState runtime;
    qm::SessionStore store;
    const qm::FixedEngineSource engines(engine);
    qm::SessionPersistence persistence(runtime, store, std::make_unique<qm::SessionStoreAsyncWriter>(store), engines,
                                       config);
    const std::string save_path = qm::path_text(qm::downloads_path());
    for (int i = 0; i < options_.seeded; ++i) {
      runtime.holds.pause(torrents_[static_cast<std::size_t>(i)].hash);
      persistence._remember_torrent(torrents_[static_cast<std::size_t>(i)].hash, torrents_[static_cast<std::size_t>(i)].file, "", save_path);
    }
    if (!persistence._flush_session_save()) return complain("the seeded session could not be saved");
    persistence._close_session_writer();
    const auto now = Clock::now() - session_period(options_.torrents);
    for (int i = 0; i < options_.seeded; ++i) torrents_[static_cast<std::size_t>(i)].in_list = now;
    return true;
  }

  // Runs the event loop (draining the window's output) while polling the log.
  bool pump_until_log(const std::function<bool()>& done, milliseconds timeout) {
    return qm::test::pump_until(
        [&] {
          log_.poll();
          drain_output();
          return done();
        },
        timeout);
  }

  void drain_output() {
    if (window_ == nullptr) return;
    (void)window_->readAllStandardOutput();
    (void)window_->readAllStandardError();
  }

  bool start_window() {
    const int restores = log_.restores;
    window_ = install_.launch({"--skip-probe"});
    if (window_ == nullptr) return false;
    return pump_until_log([&] { return log_.restores > restores || window_->state() == QProcess::NotRunning; },
                          kRestartTimeout) &&
           log_.restores > restores;
  }

  int list_size() const {
    int count = 0;
    for (const Torrent& t : torrents_) count += t.in_list ? 1 : 0;
    return count;
  }

  // The window lives for a random time, during which torrents are handed to it.
  void live_until_kill() {
    const bool long_life = std::uniform_int_distribution<int>(0, 99)(rng_) < options_.long_life_percent;
    const auto period = session_period(options_.torrents);
    const milliseconds life =
        long_life ? milliseconds(std::uniform_int_distribution<long>(period.count() * 1000, period.count() * 2000)(rng_))
                  : milliseconds(std::uniform_int_distribution<int>(0, options_.max_delay_ms)(rng_));
    const auto until = Clock::now() + life;
    while (Clock::now() < until) {
      settle_handoffs();
      observe_resume_data();
      if (std::bernoulli_distribution(0.3)(rng_)) hand_off_some();
      pump_until_log([] { return false; }, std::min(milliseconds(200), std::chrono::duration_cast<milliseconds>(until - Clock::now()) + milliseconds(1)));
    }
    settle_handoffs();
    observe_resume_data();
  }

  // A second launch hands a few torrents that are not in the list yet to the
  // running window.
  void hand_off_some() {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < torrents_.size(); ++i) {
      if (!torrents_[i].in_list && !torrents_[i].handed_off) candidates.push_back(i);
    }
    if (candidates.empty()) return;
    std::shuffle(candidates.begin(), candidates.end(), rng_);
    candidates.resize(std::min<std::size_t>(candidates.size(), std::uniform_int_distribution<std::size_t>(1, 8)(rng_)));
    std::vector<std::string> args{"--skip-probe"};
    for (const std::size_t i : candidates) args.push_back(torrents_[i].file);
    QProcess* second = install_.launch(args);
    ++counts_.handoffs;
    if (second == nullptr) {
      ++counts_.handoff_failures;
      return;
    }
    const bool ended = qm::test::PortableInstall::wait_for_exit(*second, seconds(30));
    if (!ended || second->exitCode() != 0) {
      // It did not find the window and became one itself, or failed.
      if (!ended) end_process(static_cast<pid_t>(second->processId()));
      ++counts_.handoff_failures;
      return;
    }
    const auto now = Clock::now();
    for (const std::size_t i : candidates) torrents_[i].handed_off = now;
  }

  // A hand-off that the window has had time to add is in the list.
  void settle_handoffs() {
    const auto now = Clock::now();
    for (Torrent& t : torrents_) {
      if (t.handed_off && now - *t.handed_off >= kAddSettle) {
        if (!t.in_list) t.in_list = *t.handed_off;
        t.handed_off.reset();
      }
    }
  }

  // Records the pieces in every payload torrent's resume file, with the time
  // they were first seen.
  void observe_resume_data() {
    const fs::path folder = install_.root() / "Data" / "resume";
    const auto now = Clock::now();
    for (const Torrent& t : torrents_) {
      if (!t.payload) continue;
      const auto pieces = resume_pieces(folder / (t.hash + ".fastresume"));
      if (!pieces || *pieces == 0) continue;
      auto& seen = resume_seen_[t.hash];
      if (seen.empty() || seen.back().second < *pieces) seen.emplace_back(now, *pieces);
    }
  }

  static void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    (void)qm::test::wait_until_ended(pid, seconds(30));
  }

  bool kill_and_restart(bool window) {
    ++counts_.kills;
    // A hand-off the window may not have finished adding is not in its list.
    for (Torrent& t : torrents_) t.handed_off.reset();
    log_.poll();
    const pid_t engine = engine_of(static_cast<pid_t>(window_->processId()));
    const int restores = log_.restores;
    if (window || engine <= 0) {
      ++counts_.window_kills;
      const auto pid = static_cast<pid_t>(window_->processId());
      end_process(pid);
      // The engine follows its window (parent-death signal).
      if (engine > 0 && !qm::test::wait_until_ended(engine, seconds(30))) end_process(engine);
      window_->waitForFinished(5000);
      if (!start_window()) {
        ++counts_.restart_failures;
        return complain("the window did not come back after a kill");
      }
    } else {
      ++counts_.engine_kills;
      end_process(engine);
      const int failures = log_.restart_failures;
      const bool back = pump_until_log(
          [&] {
            return log_.restores > restores || log_.restart_failures > failures ||
                   window_->state() == QProcess::NotRunning;
          },
          kRestartTimeout);
      if (!back || log_.restores <= restores) {
        // The window could not bring its engine back: end it and start again.
        ++counts_.restart_failures;
        const auto stuck = static_cast<pid_t>(window_->processId());
        const pid_t stuck_engine = engine_of(stuck);
        end_process(stuck);
        if (stuck_engine > 0) end_process(stuck_engine);
        window_->waitForFinished(5000);
        if (!start_window()) return complain("the window did not come back after an engine kill");
      }
    }
    ++counts_.restarts;
    return true;
  }

  void check_after_restart(Clock::time_point killed_at) {
    const fs::path db = install_.root() / "Data" / "app.db";
    const auto integrity = qm::integrity_check(db);
    if (!integrity.ok) {
      ++counts_.integrity_failures;
      std::fprintf(stderr, "kill %d: integrity check failed: %s\n", counts_.kills, integrity.message.c_str());
    }
    if (log_.last_loaded < log_.last_entries) {
      counts_.restore_skipped += log_.last_entries - log_.last_loaded;
      std::fprintf(stderr, "kill %d: restore loaded %d of %d entries\n", counts_.kills, log_.last_loaded,
                   log_.last_entries);
    }
    const auto cutoff = killed_at - session_period(options_.torrents);
    const qm::Json stored = qm::read_state_value("session", qm::Json::object(), db);
    const fs::path resume = install_.root() / "Data" / "resume";
    for (Torrent& t : torrents_) {
      const bool expected = t.in_list && *t.in_list <= cutoff;
      const auto entry = stored.is_object() ? stored.find(t.hash) : stored.end();
      const bool present = stored.is_object() && entry != stored.end() && entry->is_object();
      if (present && !t.in_list) t.in_list = killed_at;  // an unsettled hand-off that made it
      if (!present && t.in_list && *t.in_list > cutoff) t.in_list.reset();  // added too late to count
      if (expected && !present) {
        ++counts_.torrents_lost;
        std::fprintf(stderr, "kill %d: %s is gone from the stored list\n", counts_.kills, t.hash.c_str());
        t.in_list.reset();
        continue;
      }
      if (expected && t.paused && !(entry->contains("paused") && (*entry)["paused"] == true)) {
        ++counts_.holds_lost;
        std::fprintf(stderr, "kill %d: %s lost its paused hold\n", counts_.kills, t.hash.c_str());
      }
      if (t.payload && expected) {
        int had = 0;
        for (const auto& [when, pieces] : resume_seen_[t.hash]) {
          if (when <= cutoff) had = std::max(had, pieces);
        }
        if (had > 0) {
          const int now = resume_pieces(resume / (t.hash + ".fastresume")).value_or(0);
          if (now < had) {
            ++counts_.progress_lost;
            std::fprintf(stderr, "kill %d: %s resume data fell from %d to %d pieces\n", counts_.kills,
                         t.hash.c_str(), had, now);
            resume_seen_[t.hash].clear();
          }
        }
      }
    }
  }

  void print(const char* label, Clock::time_point started) const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf(
        "%s: kills=%d (window %d, engine %d) restarts=%d torrents_lost=%d holds_lost=%d "
        "restore_skipped=%d progress_lost=%d integrity_failures=%d list=%d/%d payload_with_resume=%zu "
        "handoffs=%d handoff_failures=%d restart_failures=%d elapsed=%.1fs\n",
        label, counts_.kills, counts_.window_kills, counts_.engine_kills, counts_.restarts, counts_.torrents_lost,
        counts_.holds_lost, counts_.restore_skipped, counts_.progress_lost, counts_.integrity_failures, list_size(),
        options_.torrents, resume_seen_.size(), counts_.handoffs, counts_.handoff_failures,
        counts_.restart_failures, elapsed);
    std::fflush(stdout);
  }

  int finish(Clock::time_point started, int status) {
    print("result", started);
    if (window_ != nullptr && window_->state() != QProcess::NotRunning) {
      const auto pid = static_cast<pid_t>(window_->processId());
      const pid_t engine = engine_of(pid);
      end_process(pid);
      if (engine > 0) end_process(engine);
    }
    if (status != 0) return status;
    const int losses = counts_.torrents_lost + counts_.holds_lost + counts_.restore_skipped +
                       counts_.progress_lost + counts_.integrity_failures;
    return losses == 0 ? 0 : 1;
  }

  Options options_;
  std::mt19937 rng_;
  qm::test::PortableInstall install_;
  LogFollower log_;
  QProcess* window_ = nullptr;
  std::vector<Torrent> torrents_;
  std::map<std::string, std::vector<std::pair<Clock::time_point, int>>> resume_seen_;
  int payload_count_ = 0;
  Counts counts_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--kills N] [--torrents N] [--seeded N] [--payload N] [--max-delay-ms N] "
                 "[--long-life-percent N] [--seed N]\n",
                 argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  Storm storm(options);
  return storm.run();
}
