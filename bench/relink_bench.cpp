// Bulk relink: a download folder of --torrents small torrents is moved to
// another place and a share of the torrents' own folders is renamed, while
// decoys (the right names and sizes, other bytes) wait in a folder the
// search visits; then every torrent is looked for from its old recorded
// folder, as the restore does for torrents whose data is missing. Prints the
// share relinked, the time it took and the wrong relinks (exit 1 on any),
// then the time of one existing-data search in a folder of --files files.
//
//   relink_bench [--torrents N] [--renamed-percent P] [--decoys N] [--files N] [--work DIR]
#include "core/engine/torrent_file_reader.h"
#include "session/existing_data/data_relink.h"
#include "session/existing_data/existing_data_search.h"
#include "support/file_bytes.h"
#include "support/torrent_builder.h"
#include "utils/portable_paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qm::test::TorrentBuilder;
using Clock = std::chrono::steady_clock;

struct Options {
  int torrents = 1000;
  int renamed_percent = 20;
  int decoys = 50;
  int files = 10000;
  fs::path work = fs::temp_directory_path() / "quillmere-relink-bench";
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--torrents") {
      o.torrents = std::atoi(value.c_str());
    } else if (key == "--renamed-percent") {
      o.renamed_percent = std::atoi(value.c_str());
    } else if (key == "--decoys") {
      o.decoys = std::atoi(value.c_str());
    } else if (key == "--files") {
      o.files = std::atoi(value.c_str());
    } else if (key == "--work") {
      o.work = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && o.torrents > 0 && o.files > 0;
}

// Bytes that differ per torrent and per file, so no two torrents share data.
std::string bytes_of(int torrent, int file, std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(torrent) * 2654435761U + static_cast<std::uint32_t>(file) * 40503U + 1U;
  for (char& c : data) {
    x = x * 1664525U + 1013904223U;
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// Every third torrent is a folder of two files; the others are one file.
TorrentBuilder torrent(int i) {
  const std::string name = "item-" + std::to_string(i);
  const std::size_t size = 16 * 1024 + static_cast<std::size_t>(i % 7) * 4096;
  if (i % 3 == 0) {
    return TorrentBuilder::multi_file(name, {{{"a.bin"}, bytes_of(i, 0, size)}, {{"sub", "b.bin"}, bytes_of(i, 1, size / 2)}})
        .piece_length(16 * 1024);
  }
  return TorrentBuilder::single_file(name + ".bin", bytes_of(i, 0, size)).piece_length(16 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: %s [--torrents N] [--renamed-percent P] [--decoys N] [--files N] [--work DIR]\n",
                 argv[0]);
    return 2;
  }
  std::error_code ec;
  fs::remove_all(o.work, ec);
  const fs::path old_folder = o.work / "home" / "Downloads";
  const fs::path new_folder = o.work / "home" / "Downloads moved";
  const fs::path decoy_folder = o.work / "home" / "A decoys";  // listed before the real one
  const fs::path torrents = o.work / "torrents";
  fs::create_directories(torrents);

  std::vector<std::string> files;
  std::vector<std::optional<qm::TorrentInspection>> metadata;
  for (int i = 0; i < o.torrents; ++i) {
    const TorrentBuilder builder = torrent(i);
    const fs::path file = builder.write_torrent(torrents / ("item-" + std::to_string(i) + ".torrent"));
    builder.write_payload(old_folder);
    files.push_back(qm::path_text(file));
    metadata.push_back(qm::engine::inspect_torrent_file(files.back()));
    if (i < o.decoys) {
      // The same names and sizes with other bytes.
      const auto& real = builder.files();
      const TorrentBuilder decoy =
          i % 3 == 0 ? TorrentBuilder::multi_file(builder.name(),
                                                  {{{"a.bin"}, bytes_of(i + 100000, 0, real[0].data.size())},
                                                   {{"sub", "b.bin"}, bytes_of(i + 100000, 1, real[1].data.size())}})
                     : TorrentBuilder::single_file(builder.name(), bytes_of(i + 100000, 0, real[0].data.size()));
      decoy.write_payload(decoy_folder);
    }
  }
  // The user moved the whole folder and renamed some torrents' own folders.
  fs::rename(old_folder, new_folder);
  int renamed = 0;
  for (int i = 0; i < o.torrents; i += 3) {
    if ((i / 3) % 100 >= o.renamed_percent) continue;
    const fs::path from = new_folder / ("item-" + std::to_string(i));
    fs::rename(from, new_folder / ("item-" + std::to_string(i) + " (2026)"), ec);
    if (!ec) ++renamed;
  }

  qm::DataRelinker relinker(qm::path_text(o.work / "default"), qm::path_text(o.work / "configured"));
  int relinked = 0;
  int wrong = 0;
  int missed = 0;
  const auto started = Clock::now();
  for (int i = 0; i < o.torrents; ++i) {
    if (!metadata[static_cast<std::size_t>(i)]) {
      ++missed;
      continue;
    }
    const auto found = relinker.find(*metadata[static_cast<std::size_t>(i)], qm::path_text(old_folder), files[static_cast<std::size_t>(i)]);
    if (!found) {
      ++missed;
    } else if (fs::path(found->save_path) == new_folder) {
      ++relinked;
    } else {
      ++wrong;
      std::fprintf(stderr, "wrong relink: item-%d -> %s\n", i, found->save_path.c_str());
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("relink torrents=%d renamed_folders=%d decoys=%d relinked=%d missed=%d wrong=%d seconds=%.3f share=%.4f\n",
              o.torrents, renamed, o.decoys, relinked, missed, wrong, seconds,
              static_cast<double>(relinked) / o.torrents);

  // One torrent's data among --files other files of one folder.
  const fs::path crowd = o.work / "crowd";
  fs::create_directories(crowd);
  for (int i = 0; i < o.files; ++i) qm::test::write_bytes(crowd / ("other-" + std::to_string(i) + ".dat"), "x");
  const TorrentBuilder target = torrent(o.torrents + 1);
  const fs::path target_file = target.write_torrent(torrents / "target.torrent");
  target.write_payload(crowd);
  const auto target_metadata = qm::engine::inspect_torrent_file(qm::path_text(target_file));
  if (!target_metadata) return 2;
  qm::ExistingDataOptions options;
  const auto search_started = Clock::now();
  const auto match = qm::find_existing_data(*target_metadata, qm::path_text(crowd), qm::path_text(target_file), options);
  const double search_ms = std::chrono::duration<double, std::milli>(Clock::now() - search_started).count();
  std::printf("search files=%d found=%d ms=%.3f\n", o.files, match ? 1 : 0, search_ms);
  fs::remove_all(o.work, ec);
  return wrong == 0 && match ? 0 : 1;
}
