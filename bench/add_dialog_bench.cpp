// The add dialog with large torrents: building its file tree and opening
// the dialog (shown and laid out) for 1,000 and 50,000 files, then checking
// and unchecking the root folder and filtering with the tree on screen.
// Run under the offscreen platform: QT_QPA_PLATFORM=offscreen ./add_dialog_bench
// With `--shots FOLDER` it instead saves pictures of the dialog (a single
// file, nested folders, a magnet waiting for metadata, unsafe metadata) in
// English and Russian.
#include "session/add/file_tree_model.h"
#include "ui/add/add_torrent_dialog.h"
#include "utils/format.h"
#include "utils/i18n.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QLineEdit>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One root folder, 50 folders of 10 sub-folders, files spread over them.
std::vector<qm::TorrentFileEntry> files_of(int count) {
  std::vector<qm::TorrentFileEntry> files;
  files.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Each file lands in folder `i % 50` and sub-folder `(i / 50) % 10`. For example, i = 537
    // gives "Collection/part 37/disc 0/track 537.flac" with size 1,000,537, so the 50,000-file run
    // fills all 500 sub-folders.
    const std::string path = "Collection/part " + std::to_string(i % 50) + "/disc " + std::to_string((i / 50) % 10) +
                             "/track " + std::to_string(i) + ".flac";
    // The file id equals its index, and sizes differ by one byte per file.
    files.push_back({i, path, 1'000'000 + i});
  }
  return files;
}

// The median of `runs` timings of `step`.
template <typename Step>
double median_ms(int runs, Step step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  // Takes the upper middle of the sorted times. With 5 runs it is the third (index 2); with 3 runs
  // it is the second (index 1).
  return times[times.size() / 2];
}

void save_shot(qm::AddTorrentDialog& dialog, const QString& file) {
  dialog.show();
  // The splitter and the screen fit settle on the next turns.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10);
    while (timer.isActive()) QApplication::processEvents();
  }
  // The file format follows the ".png" suffix of the name.
  dialog.grab().save(file);
  std::printf("saved %s\n", file.toUtf8().constData());
  dialog.hide();
}

int shots(const QString& folder) {
  QDir().mkpath(folder);
  for (const std::string language : {"en", "ru"}) {
    // Captures `language` by reference, so each loop pass translates into that pass's language.
    const auto t = [&](const char* key, const qm::TextArgs& args = {}) { return qm::t_in(language, key, args); };
    qm::AddDialogSetup setup;
    setup.save_path = QDir::homePath().toStdString() + "/Downloads";
    setup.title = t("add_dialog_title");
    setup.language = language;
    // Gives names like "FOLDER/en_single_file.png", so both languages share one folder without
    // clashing.
    const QString prefix = folder + "/" + QString::fromStdString(language) + "_";

    setup.metadata.name = "ubuntu-24.04-desktop-amd64.iso";
    setup.metadata.files = {{0, "ubuntu-24.04-desktop-amd64.iso", 6'114'656'256}};
    setup.metadata.num_files = 1;
    setup.metadata.total_size = 6'114'656'256;
    {
      qm::AddTorrentDialog dialog(setup, "light");
      dialog.set_labels(t("add_files_count", {{"count", "1"}}), t("add_total_size", {{"size", qm::format_bytes(6'114'656'256.0)}}));
      save_shot(dialog, prefix + "single_file.png");
    }

    setup.metadata.name = "Field Recordings (2019-2024)";
    setup.metadata.files.clear();
    const char* const paths[] = {"Field Recordings (2019-2024)/2019 Coast/01 Harbour at dawn.flac",
                                 "Field Recordings (2019-2024)/2019 Coast/02 Gulls.flac",
                                 "Field Recordings (2019-2024)/2021 Forest/Night/01 Owls.flac",
                                 "Field Recordings (2019-2024)/2021 Forest/Night/02 Rain on leaves.flac",
                                 "Field Recordings (2019-2024)/2021 Forest/Day/01 Woodpecker.flac",
                                 "Field Recordings (2019-2024)/2024 City/01 Tram stop.flac",
                                 "Field Recordings (2019-2024)/2024 City/02 Market.flac",
                                 "Field Recordings (2019-2024)/cover.jpg",
                                 "Field Recordings (2019-2024)/notes.txt"};
    std::int64_t total = 0;
    for (const char* path : paths) {
      // Sizes grow by 7,340,033 bytes per file: file 0 is 40,000,000 and file 8 is 98,720,264. The
      // nine add up to a total of 624,241,188.
      const std::int64_t size = 40'000'000 + static_cast<std::int64_t>(setup.metadata.files.size()) * 7'340'033;
      // The id is read before the push, so the files get ids 0 to 8 in the order listed.
      setup.metadata.files.push_back({static_cast<int>(setup.metadata.files.size()), path, size});
      total += size;
    }
    setup.metadata.num_files = static_cast<std::int64_t>(setup.metadata.files.size());
    setup.metadata.total_size = total;
    {
      qm::AddTorrentDialog dialog(setup, "light");
      dialog.set_labels(t("add_files_count", {{"count", std::to_string(setup.metadata.files.size())}}),
                        t("add_total_size", {{"size", qm::format_bytes(static_cast<double>(total))}}));
      dialog.set_source_notice(qm::SourceTrustJudge().evaluate("https://tracker.example.org/details?id=7"));
      // Expanding first puts every folder on screen, so the unchecked folder shows up in the
      // picture.
      dialog.tree()->expandAll();
      qm::FileTreeModel& files = dialog.files();
      // File 2 is ".../2021 Forest/Night/01 Owls.flac". Its parent index is the Night folder, and
      // that folder's check state is the one set.
      files.setData(files.index_of_file(2).parent(), Qt::Unchecked, Qt::CheckStateRole);
      save_shot(dialog, prefix + "nested_folders.png");
    }

    qm::AddDialogSetup waiting = setup;
    // Keeps the save path, title and language from `setup`, but drops every file, count and size.
    waiting.metadata = qm::TorrentInspection{};
    waiting.metadata.name = t("add_magnet_waiting_name");
    {
      qm::AddTorrentDialog dialog(waiting, "light");
      dialog.set_labels(t("add_files_magnet"), t("add_total_size_unknown"));
      dialog.set_source_notice(qm::SourceTrustJudge().evaluate("https://tracker.example.org/details?id=7"));
      // An empty file list, with the placeholder text in its place.
      dialog._set_files({}, t("add_files_magnet_placeholder"));
      dialog.set_waiting(true);
      save_shot(dialog, prefix + "magnet_waiting.png");
    }
    {
      qm::AddTorrentDialog dialog(setup, "light");
      // The "9" matches the nine entries of `paths` still held in `setup`.
      dialog.set_labels(t("add_files_count", {{"count", "9"}}),
                        t("add_total_size", {{"size", qm::format_bytes(static_cast<double>(total))}}));
      dialog.set_security_blocked("Unsafe file paths in torrent", {"../../.bashrc", "../evil.sh"}, {});
      save_shot(dialog, prefix + "unsafe_blocked.png");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // QApplication has already taken its own options out of argc and argv. Only exactly "--shots
  // FOLDER" switches to pictures; any other arguments run the timings.
  if (argc == 3 && std::string(argv[1]) == "--shots") return shots(QString::fromLocal8Bit(argv[2]));
  std::printf("%-8s %12s %14s %14s %14s %14s\n", "files", "model ms", "open ms", "uncheck ms", "check ms",
              "filter ms");
  for (const int count : {1'000, 50'000}) {
    const std::vector<qm::TorrentFileEntry> files = files_of(count);
    qm::FileTreeModel model;
    // Each run replaces the whole file list of the same model, so all five runs build 1,000 or
    // 50,000 entries from scratch.
    const double model_ms = median_ms(5, [&] { model.set_files(files); });

    qm::AddDialogSetup setup;
    setup.metadata.name = "Collection";
    setup.metadata.files = files;
    setup.metadata.num_files = count;
    setup.save_path = "/tmp";
    setup.title = "Add torrent";
    setup.language = "en";
    // The time covers building, showing, one pass of events, hiding and destroying the dialog.
    const double open_ms = median_ms(3, [&] {
      qm::AddTorrentDialog dialog(setup, "light");
      dialog.show();
      QApplication::processEvents();
      dialog.hide();
    });

    // A separate dialog that stays open for the check, uncheck and filter timings.
    qm::AddTorrentDialog dialog(setup, "light");
    dialog.show();
    QApplication::processEvents();
    // The root and its folders open, as a user browsing the tree has them.
    dialog.tree()->expandToDepth(1);
    QApplication::processEvents();
    qm::FileTreeModel& tree = dialog.files();
    // This is the "Collection" folder, which holds every file.
    const QModelIndex root = tree.single_top_level();
    double uncheck_total = 0;
    double check_total = 0;
    const int rounds = 5;
    // These are means over the rounds, not medians. Each round ends checked again, which the count
    // check below relies on.
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      tree.setData(root, Qt::Unchecked, Qt::CheckStateRole);
      QApplication::processEvents();
      uncheck_total += ms_since(start);
      start = Clock::now();
      tree.setData(root, Qt::Checked, Qt::CheckStateRole);
      QApplication::processEvents();
      check_total += ms_since(start);
    }
    const double filter_ms = median_ms(3, [&] {
      // Matches by substring. In the 50,000-file run it keeps eleven tracks (4999 and 49990 to
      // 49999); in the 1,000-file run it keeps none.
      dialog.filter_input()->setText("track 4999");
      QApplication::processEvents();
      // Clearing inside the timed step means every run starts from the unfiltered tree.
      dialog.filter_input()->clear();
      QApplication::processEvents();
    });
    // After the last round re-checks the root, every one of the `count` files should be checked.
    if (tree.checked_file_count() != count) std::printf("unexpected check count %d\n", tree.checked_file_count());
    std::printf("%-8d %12.1f %14.1f %14.1f %14.1f %14.1f\n", count, model_ms, open_ms, uncheck_total / rounds,
                check_total / rounds, filter_ms);
  }
  return 0;
}
