// Soak of the threaded disk layer: many torrents downloading at once from two
// loopback seeders while they are rechecked, moved and removed, for a given
// time; every completed download is compared byte for byte, and at the end
// every torrent is completed and compared again.
//
// Usage: engine_disk_soak_bench [--seconds N] [--torrents N] [--size-kib N] [--rate-kib N] [--seed N]
//   --seconds   how long the churn runs (default 600)
//   --torrents  torrents downloading at once (default 20)
//   --size-kib  payload of each torrent, in two files (default 4096)
//   --rate-kib  download limit of each torrent while the churn runs, so that
//               moves, rechecks and removes land during transfers (default 1024)
//   --seed      seed of the action picker (default 1)
// Prints its counts and exits 1 on any mismatch, storage error or torrent
// that does not complete. Run it from a scratch folder, as root inside
// `unshare --net` where possible; it uses 127.0.0.1 only (DHT, LSD, UPnP,
// NAT-PMP and PEX off) and a loopback opentracker.
#include "support/opentracker.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "unit/core/engine_fixture.h"
#include "utils/portable_paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qm::test::TorrentBuilder;

constexpr std::int64_t KiB = 1024;
// 64 KiB pieces: with the default 4096 KiB payload each torrent has 64 pieces, and the two files
// end partway through a piece.
constexpr std::int64_t PIECE = 64 * KiB;

// Defaults match the usage text; parse() overwrites a field only after its value passes the range
// check.
struct Options {
  int seconds = 600;
  int torrents = 20;
  std::int64_t size_kib = 4096;
  int rate_kib = 1024;
  unsigned seed = 1;
};

// Counters only grow. The final result fails when mismatches, storage_errors or add_failures is
// nonzero, or when any torrent stays incomplete.
struct Counts {
  long downloads_completed = 0;
  long rechecks = 0;
  long moves = 0;
  long removes_mid_transfer = 0;
  long removes_after_completion = 0;
  long re_adds = 0;
  long files_compared = 0;
  std::int64_t bytes_compared = 0;
  long mismatches = 0;
  long storage_errors = 0;
  long add_failures = 0;
};

// downloading means the leecher should hold the torrent. removed means removal was requested and
// the torrent waits until the engine's snapshot no longer lists it, then is added again.
enum class Phase { downloading, removed };

// The builder holds the expected bytes for compare(). The single_file placeholder is replaced in
// main before any use. Both moves and re-adds bump generation, so every new folder (g<n> or m<n>)
// has a number this torrent never used before.
struct Torrent {
  TorrentBuilder builder = TorrentBuilder::single_file("x", "x");
  std::string hash;
  fs::path file;
  fs::path save_path;
  Phase phase = Phase::downloading;
  int generation = 0;
};

// Each flag needs a value in its range. An unknown flag, a missing value, trailing characters or
// an out-of-range number prints the usage and returns false, and main exits 2. The value lambda
// advances i past the value, and it runs only when the flag name matched.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const auto value = [&](long low, long high, long& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      // The end pointer rejects partial numbers: "12x" leaves end at 'x', so the value fails.
      out = std::strtol(argv[++i], &end, 10);
      return end != nullptr && *end == '\0' && out >= low && out <= high;
    };
    long number = 0;
    if (std::strcmp(argv[i], "--seconds") == 0 && value(1, 86400, number)) {
      options.seconds = static_cast<int>(number);
    } else if (std::strcmp(argv[i], "--torrents") == 0 && value(1, 200, number)) {
      options.torrents = static_cast<int>(number);
    } else if (std::strcmp(argv[i], "--size-kib") == 0 && value(128, 1024 * 1024, number)) {
      options.size_kib = number;
    } else if (std::strcmp(argv[i], "--rate-kib") == 0 && value(0, 1024 * 1024, number)) {
      options.rate_kib = static_cast<int>(number);
    } else if (std::strcmp(argv[i], "--seed") == 0 && value(0, 1L << 30, number)) {
      options.seed = static_cast<unsigned>(number);
    } else {
      std::fprintf(stderr,
                   "usage: engine_disk_soak_bench [--seconds N] [--torrents N] [--size-kib N] [--rate-kib N] "
                   "[--seed N]\n");
      return false;
    }
  }
  return true;
}

// Two files of unequal, piece-unaligned sizes, so pieces span file ends.
TorrentBuilder payload_of(int index, std::int64_t size) {
  // For the default 4096 KiB (4194304 bytes), first = 2097152 + 7168 + 123 = 2104443 and b.bin
  // gets 2089861 bytes. a.bin ends 7291 bytes into piece 32. At the 128 KiB minimum, first is
  // 72827, so both files stay non-empty.
  const std::int64_t first = size / 2 + 7 * KiB + 123;
  // Torrent i uses seeds 1000+2i and 1001+2i, so no two files in the soak share a pattern seed.
  const auto seed = static_cast<std::uint32_t>(1000 + index * 2);
  return TorrentBuilder::multi_file(
             "soak" + std::to_string(index),
             {{{"a.bin"}, qm::test::pattern_data(static_cast<std::size_t>(first), seed)},
              {{"sub", "b.bin"}, qm::test::pattern_data(static_cast<std::size_t>(size - first), seed + 1)}})
      .piece_length(PIECE);
}

// The folder is created before the engine is built on it.
std::unique_ptr<qm::TorrentCore> engine_at(const fs::path& folder) {
  fs::create_directories(folder);
  return std::make_unique<qm::TorrentCore>(qm::test::loopback_engine_config(folder),
                                           qm::test::loopback_engine_options());
}

// One snapshot, indexed by info hash so each torrent's status can be looked up directly.
std::map<std::string, qm::TorrentStatus> statuses(qm::TorrentCore& core) {
  std::map<std::string, qm::TorrentStatus> by_hash;
  for (qm::TorrentStatus& status : core.get_status_snapshot()) by_hash[status.info_hash] = std::move(status);
  return by_hash;
}

// Compares every file of the torrent below its save folder with the payload.
void compare(const Torrent& torrent, Counts& counts) {
  // The path rebuilt here is save_path / torrent name / path parts. The number of bytes actually
  // read is counted, so a short file shows in the size figures as well as in the mismatch line.
  for (const qm::test::TorrentPayloadFile& file : torrent.builder.files()) {
    fs::path path = torrent.save_path / torrent.builder.name();
    for (const std::string& part : file.path) path /= part;
    const std::string bytes = qm::test::read_bytes(path);
    ++counts.files_compared;
    counts.bytes_compared += static_cast<std::int64_t>(bytes.size());
    if (bytes != file.data) {
      ++counts.mismatches;
      std::fprintf(stderr, "MISMATCH %s (%zu of %zu bytes read)\n", path.c_str(), bytes.size(), file.data.size());
    }
  }
}

// save_path is set before the add is tried, so it names the new folder even when the add fails. A
// returned hash that differs from the expected one counts as a failure, the same as an exception.
bool add(qm::TorrentCore& leecher, Torrent& torrent, const fs::path& folder, int rate_kib, Counts& counts) {
  torrent.save_path = folder;
  fs::create_directories(folder);
  qm::AddTorrentFileOptions options;
  options.save_path = qm::path_text(folder);
  options.force_recheck = false;
  try {
    if (leecher.add_torrent_file(torrent.file.string(), options) != torrent.hash) {
      ++counts.add_failures;
      return false;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "add failed: %s\n", e.what());
    ++counts.add_failures;
    return false;
  }
  // Only a successful add reaches this point, so a failed re-add leaves the phase at removed. The
  // main loop then retries on its next pass, with a new generation.
  leecher.set_torrent_limits(torrent.hash, rate_kib, 0);
  torrent.phase = Phase::downloading;
  return true;
}

void print(const Counts& c, double seconds) {
  std::printf(
      "soak: %.0f s  downloads_completed=%ld rechecks=%ld moves=%ld removes_mid_transfer=%ld "
      "removes_after_completion=%ld re_adds=%ld files_compared=%ld bytes_compared=%lld mismatches=%ld "
      "storage_errors=%ld add_failures=%ld\n",
      seconds, c.downloads_completed, c.rechecks, c.moves, c.removes_mid_transfer, c.removes_after_completion,
      c.re_adds, c.files_compared, static_cast<long long>(c.bytes_compared), c.mismatches, c.storage_errors,
      c.add_failures);
  std::fflush(stdout);
}

}  // namespace

// Order: build the payloads and hashes, start the tracker, have two seeders verify every torrent,
// add all torrents to one leecher, churn until the deadline, then lift the limits and require
// every torrent to complete.
int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
  qm::test::TempRoot root;
  std::vector<Torrent> torrents(static_cast<std::size_t>(options.torrents));
  std::vector<std::string> hashes;
  for (int i = 0; i < options.torrents; ++i) {
    torrents[static_cast<std::size_t>(i)].builder = payload_of(i, options.size_kib * KiB);
    // The tracker needs every hash before it starts, and the announce URL exists only once the
    // tracker runs. The hash is therefore taken before announce() is set; add() later checks the
    // engine's hash against this value.
    hashes.push_back(torrents[static_cast<std::size_t>(i)].builder.build().info_hash);
  }
  qm::test::OpenTracker tracker(hashes);
  if (!tracker.running()) {
    std::fprintf(stderr, "tracker did not start\n");
    return 1;
  }

  // Two seeders, each with every torrent, so a leecher has two sources.
  std::vector<std::unique_ptr<qm::TorrentCore>> seeders;
  for (int s = 0; s < 2; ++s) seeders.push_back(engine_at(root.path() / ("seed" + std::to_string(s))));
  for (std::size_t i = 0; i < torrents.size(); ++i) {
    Torrent& torrent = torrents[i];
    torrent.builder.announce(tracker.announce_url());
    torrent.hash = hashes[i];
    torrent.file = torrent.builder.write_torrent(root.path() / "in" / (std::to_string(i) + ".torrent"));
    for (int s = 0; s < 2; ++s) {
      const fs::path folder = root.path() / ("seed" + std::to_string(s));
      torrent.builder.write_payload(folder);
      qm::AddTorrentFileOptions seed;
      seed.seed_if_exists = true;
      // force_recheck with seed_if_exists makes each seeder hash the payload just written, so it
      // seeds only verified data.
      seed.force_recheck = true;
      seeders[static_cast<std::size_t>(s)]->add_torrent_file(torrent.file.string(), seed);
    }
  }
  for (const auto& seeder : seeders) {
    for (const std::string& hash : hashes) {
      // Up to 120 s per torrent per seeder; a seeder that never reports is_seed ends the run with
      // exit 1.
      if (!qm::test::wait_for_status(*seeder, hash, [](const qm::TorrentStatus& s) { return s.is_seed; }, 120000)) {
        std::fprintf(stderr, "a seeder did not verify its data\n");
        return 1;
      }
    }
  }
  // The wait result is ignored; the soak continues even if the tracker has not yet seen both
  // seeders.
  for (const std::string& hash : hashes) (void)tracker.wait_for_seeders(hash, 2, 20000);

  Counts counts;
  const fs::path leech_root = root.path() / "leech";
  auto leecher = engine_at(leech_root);
  for (std::size_t i = 0; i < torrents.size(); ++i) {
    if (!add(*leecher, torrents[i], leech_root / "g0" / std::to_string(i), options.rate_kib, counts)) return 1;
  }

  // A fixed seed repeats the sequence of picks. Which torrent each pick lands on still depends on
  // timing and engine state.
  std::mt19937 random(options.seed);
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(options.seconds);
  auto next_action = started;
  auto next_report = started + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const auto by_hash = statuses(*leecher);
    for (std::size_t i = 0; i < torrents.size(); ++i) {
      Torrent& torrent = torrents[i];
      const auto found = by_hash.find(torrent.hash);
      // A removed torrent is re-added only once the snapshot no longer lists it, so it never
      // overlaps the engine's removal of its previous copy.
      if (torrent.phase == Phase::removed) {
        // Added again once the engine has let go of it, into a fresh folder.
        if (found == by_hash.end()) {
          ++torrent.generation;
          if (add(*leecher, torrent, leech_root / ("g" + std::to_string(torrent.generation)) / std::to_string(i),
                  options.rate_kib, counts)) {
            ++counts.re_adds;
          }
        }
        continue;
      }
      // A downloading torrent missing from this snapshot is skipped until a later pass.
      if (found == by_hash.end()) continue;
      const qm::TorrentStatus& status = found->second;
      // The count grows on every 100 ms pass while the error lasts, so one persistent error can be
      // counted many times.
      if (!status.error.empty()) {
        ++counts.storage_errors;
        std::fprintf(stderr, "storage error on %s: %s\n", torrent.hash.c_str(), status.error.c_str());
      }
      // The save path is read back from the engine because a move does not update
      // torrent.save_path. Removal then lets the torrent cycle through a fresh download.
      if (status.is_seed && !status.checking) {
        if (const auto where = leecher->get_torrent_save_path(torrent.hash)) torrent.save_path = *where;
        ++counts.downloads_completed;
        compare(torrent, counts);
        leecher->remove_torrent(torrent.hash, true);
        torrent.phase = Phase::removed;
        ++counts.removes_after_completion;
      }
    }

    if (Clock::now() >= next_action) {
      // The next action is timed from now, not from the previous slot, so slow passes never cause
      // a burst of catch-up actions.
      next_action = Clock::now() + std::chrono::milliseconds(250);
      std::vector<Torrent*> downloading;
      for (Torrent& candidate : torrents) {
        if (candidate.phase == Phase::downloading) downloading.push_back(&candidate);
      }
      if (!downloading.empty()) {
        Torrent& torrent = *downloading[std::uniform_int_distribution<std::size_t>(0, downloading.size() - 1)(random)];
        // Out of six values: 0–1 move (1/3), 2–4 recheck (1/2), 5 remove (1/6).
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
          case 0:
          case 1: {
            ++torrent.generation;
            // The target is m<generation>/<hash> under the leech root, a folder this torrent has
            // not used before.
            const fs::path target = leech_root / ("m" + std::to_string(torrent.generation)) / torrent.hash;
            if (leecher->set_torrent_save_path(torrent.hash, qm::path_text(target))) ++counts.moves;
            break;
          }
          case 2:
          case 3:
          case 4:
            if (leecher->force_recheck_torrent(torrent.hash)) ++counts.rechecks;
            break;
          default:
            // The torrent is removed mid-transfer without changing its generation; the re-add
            // bumps the generation when it happens.
            leecher->remove_torrent(torrent.hash, true);
            torrent.phase = Phase::removed;
            ++counts.removes_mid_transfer;
            break;
        }
      }
    }
    if (Clock::now() >= next_report) {
      // Reports keep to a 30 s grid counted from the start, rather than 30 s after each report.
      next_report += std::chrono::seconds(30);
      print(counts, std::chrono::duration<double>(Clock::now() - started).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The end: every torrent present, unlimited, completed and compared.
  for (std::size_t i = 0; i < torrents.size(); ++i) {
    Torrent& torrent = torrents[i];
    // A torrent the engine has not dropped within 60 s counts as an add failure and keeps its rate
    // limit.
    if (torrent.phase == Phase::removed) {
      if (!qm::test::wait_until([&] { return !qm::test::status_of(*leecher, torrent.hash); },
                                std::chrono::seconds(60))) {
        std::fprintf(stderr, "%s was not removed\n", torrent.hash.c_str());
        ++counts.add_failures;
        continue;
      }
      ++torrent.generation;
      if (!add(*leecher, torrent, leech_root / ("g" + std::to_string(torrent.generation)) / std::to_string(i),
               options.rate_kib, counts)) {
        continue;
      }
      ++counts.re_adds;
    }
    // 0 for both limits, so the final downloads run unlimited.
    leecher->set_torrent_limits(torrent.hash, 0, 0);
  }
  long incomplete = 0;
  for (Torrent& torrent : torrents) {
    // Each wait lasts up to 300 s and the waits run one after another, so this phase can take up
    // to torrents × 300 s.
    if (!qm::test::wait_for_status(
            *leecher, torrent.hash, [](const qm::TorrentStatus& s) { return s.is_seed && !s.checking; }, 300000)) {
      ++incomplete;
      std::fprintf(stderr, "%s did not complete\n", torrent.hash.c_str());
      continue;
    }
    if (const auto where = leecher->get_torrent_save_path(torrent.hash)) torrent.save_path = *where;
    ++counts.downloads_completed;
    compare(torrent, counts);
  }
  // One last sweep over the snapshot: each torrent still showing an error adds one more storage
  // error.
  for (const auto& [hash, status] : statuses(*leecher)) {
    if (!status.error.empty()) ++counts.storage_errors;
  }
  print(counts, std::chrono::duration<double>(Clock::now() - started).count());
  std::printf("soak: incomplete=%ld result=%s\n", incomplete,
              counts.mismatches == 0 && counts.storage_errors == 0 && counts.add_failures == 0 && incomplete == 0
                  ? "PASS"
                  : "FAIL");
  // The exit status follows the same four conditions as the PASS/FAIL line.
  return counts.mismatches == 0 && counts.storage_errors == 0 && counts.add_failures == 0 && incomplete == 0 ? 0
                                                                                                            : 1;
}
