// The main window's refresh tick with many torrents, measured by the tick's
// own phases (snapshot, queue, table, library, tail). Prints the mean and
// the worst time of each phase and the share of the 1.2 s refresh period.
// With --screenshot FILE it also saves a picture of the window; --torrents N
// sets the count (default 2,000), --language en/ru the interface language,
// --missing N deletes the files of the first N complete torrents (the
// missing-data banner shows) and --find presses the banner's "Find data". The "figure <name> <ms>" lines at the end
// are for the peer benchmarks (bench/peers).
//
// Every complete torrent has four files on disk, so the window's
// missing-data detection probes real files. Its extra cost is then measured
// on its own: the recheck pass, the detection, the tracker's look at each
// torrent inside the hold enforcement and the banner count, with the
// window's rules and no window, on a clock 1.2 s a tick: first until every
// complete torrent's file list has been asked (at most
// MISSING_FILE_LISTS_PER_TICK a tick), then two more scan intervals, whose
// last 100 ticks give the steady figure.
#include "synthetic_engine.h"
#include "core/engine_messages.h"
#include "app/window_composition.h"
#include "ui/list/active_table_view.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/missing/missing_data_feature.h"
#include "ui/window/main_window.h"
#include "session/list_runtime_state.h"
#include "session/missing/missing_banner_rules.h"
#include "session/missing/missing_data_steps.h"
#include "session/engine_source.h"
#include "utils/portable_paths.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double TICK_PERIOD_MS = 1200.0;
constexpr int TICKS = 30;
constexpr int MISSING_STEADY_TICKS = 200;
constexpr int FILES_PER_TORRENT = 4;

// Four small files per torrent below `save`; the file lists by hash.
std::unordered_map<std::string, std::vector<qm::FileRecord>> write_files(const std::filesystem::path& save,
                                                                          const std::vector<qm::TorrentStatus>& list) {
  std::unordered_map<std::string, std::vector<qm::FileRecord>> out;
  for (const qm::TorrentStatus& s : list) {
    const std::string folder = "t" + s.info_hash.substr(30);
    std::filesystem::create_directories(save / folder);
    std::vector<qm::FileRecord>& files = out[s.info_hash];
    for (int k = 0; k < FILES_PER_TORRENT; ++k) {
      const std::string name = folder + "/f" + std::to_string(k) + ".bin";
      std::ofstream(save / name) << 'x';
      files.push_back({k, name, 1, 1});
    }
  }
  return out;
}

struct MissingFigures {
  double mean_ms = 0.0;
  double worst_ms = 0.0;
  double steady_mean_ms = 0.0;  // the last 100 ticks: every file list known
  int ticks = 0;
  double looks_per_tick = 0.0;
  int max_probes = 0;
};

// The missing-data steps alone, as the window runs them, on a clock 1.2 s a tick.
MissingFigures measure_missing(qm::bench::SyntheticEngine& engine) {
  qm::FixedEngineSource engines(engine);
  qm::ListRuntimeState runtime;
  qm::MissingFileProbe probe(runtime, engines);
  qm::MissingMarks marks(runtime, nullptr);
  qm::RecheckTracker tracker(runtime, engines);
  qm::RecheckHolds holds(tracker, runtime);
  qm::RecheckPassStep pass(tracker);
  qm::MissingDetectionStep detection(runtime, engines, probe, marks, tracker, nullptr);
  qm::MissingDataBanner banner(runtime, engines, probe, marks, tracker, detection, nullptr, {});
  qm::TickState state;
  std::vector<double> times;
  MissingFigures figures;
  double now = 1'800'000'000.0;
  int complete = 0;
  for (const qm::TorrentStatus& s : engine.get_status_snapshot()) complete += s.progress >= 1.0 ? 1 : 0;
  figures.ticks = complete / qm::MISSING_FILE_LISTS_PER_TICK + 1 + MISSING_STEADY_TICKS;
  for (int i = 0; i < figures.ticks; ++i) {
    std::vector<qm::TorrentStatus> fresh = engine.get_status_snapshot();
    runtime._status_by_hash.clear();
    state.snapshot = std::move(fresh);
    state.now = now += 1.2;
    runtime._status_by_hash.index(state.snapshot);
    const auto start = std::chrono::steady_clock::now();
    pass.run(state);
    detection.run(state);
    for (const qm::TorrentStatus& s : state.snapshot) (void)holds.recheck_waiting(s.info_hash);
    (void)banner.count(state.snapshot);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    figures.max_probes = std::max(figures.max_probes, detection.last_probes());
  }
  double sum = 0.0;
  double steady = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    sum += times[i];
    figures.worst_ms = std::max(figures.worst_ms, times[i]);
    if (i + 100 >= times.size()) steady += times[i];
  }
  figures.mean_ms = sum / static_cast<double>(times.size());
  figures.steady_mean_ms = steady / 100.0;
  figures.looks_per_tick = static_cast<double>(probe.looks()) / static_cast<double>(times.size());
  return figures;
}

std::vector<qm::TorrentStatus> torrents(int count) {
  static const char* const kNames[] = {"Debian 12.5 netinst amd64", "Ubuntu 24.04 Desktop ISO", "Fedora Workstation 40",
                                       "Arch Linux 2024.06.01", "Blender 4.1 demo scenes", "OpenStreetMap Europe extract",
                                       "LibreOffice 24.2 bundle", "Big Buck Bunny 4K", "Sintel open movie 1080p",
                                       "Project Gutenberg top 100"};
  std::vector<qm::TorrentStatus> out;
  for (int i = 0; i < count; ++i) {
    qm::TorrentStatus s;
    s.info_hash = qm::bench::hash_for(i);
    s.name = count <= 10 ? kNames[i % 10] : std::string(kNames[i % 10]) + " #" + std::to_string(i);
    s.total_size = (700LL << 20) + (static_cast<std::int64_t>(i % 37) << 26);
    const int kind = i % 5;
    s.is_seed = kind == 0 || kind == 3;
    s.progress = s.is_seed ? 1.0 : 0.12 + 0.17 * (i % 5);
    s.download_rate = s.is_seed ? 0 : 350000 + 91000 * (i % 7);
    s.upload_rate = 24000 + 17000 * (i % 4);
    s.num_seeds = 3 + i % 40;
    s.num_peers = 5 + i % 25;
    s.eta_seconds = s.is_seed ? -1 : 300 + 97 * i;
    s.total_uploaded = (static_cast<std::int64_t>(i % 9) + 1) << 27;
    s.total_wanted_done = static_cast<std::int64_t>(static_cast<double>(s.total_size) * s.progress);
    s.state = s.is_seed ? "seeding" : "downloading";
    s.paused = kind == 4;
    // Every tenth paused torrent is held by a disk error, as the engine reports it.
    if (s.paused && i % 10 == 9) s.error = std::string(qm::ENGINE_STORAGE_DISK_FULL) + " (" + s.name + "/data.bin)";
    if (s.paused) s.download_rate = s.upload_rate = 0;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string screenshot;
  int count = 2000;
  bool maximized = false;
  std::string language = "en";
  bool scroll_end = false;
  int missing_count = 0;
  bool find = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
    if (std::strcmp(argv[i], "--torrents") == 0 && i + 1 < argc) count = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--maximized") == 0) maximized = true;
    if (std::strcmp(argv[i], "--scroll-end") == 0) scroll_end = true;
    if (std::strcmp(argv[i], "--language") == 0 && i + 1 < argc) language = argv[++i];
    if (std::strcmp(argv[i], "--missing") == 0 && i + 1 < argc) missing_count = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--find") == 0) find = true;
  }
  QApplication app(argc, argv);
  QTemporaryDir root;
  qm::set_portable_root_override(root.path().toStdString());
  QDir(root.path()).mkpath(QStringLiteral("Data"));

  qm::bench::SyntheticEngine engine(torrents(count));
  const std::filesystem::path downloads = root.filePath(QStringLiteral("Downloads")).toStdString();
  engine.set_files(downloads.string(), write_files(downloads, torrents(count)));
  for (const qm::TorrentStatus& s : torrents(count)) {
    if (missing_count <= 0) break;
    if (s.progress < 1.0) continue;
    std::filesystem::remove_all(downloads / ("t" + s.info_hash.substr(30)));
    --missing_count;
  }
  qm::Json config{{"ui", qm::Json{{"language", language}, {"theme", "light"}}}, {"app_version", "1.4.2"}};
  qm::MainWindow window(qm::compose_window_services(config, false, qm::WindowEngine{true, std::nullopt, &engine}));
  window.refresh_timer()->stop();
  window.resize(1200, 700);
  if (maximized) {
    window.showMaximized();
  } else {
    window.show();
  }
  for (int i = 0; i < 20; ++i) QApplication::processEvents();

  std::vector<qm::TickPhases> phases;
  for (int i = 0; i < TICKS; ++i) {
    window.refresh();
    QApplication::processEvents();
    phases.push_back(window.last_tick_phases());
  }
  const auto report = [&](const char* name, double qm::TickPhases::*field) {
    double sum = 0.0;
    double worst = 0.0;
    for (const auto& p : phases) {
      sum += p.*field;
      worst = std::max(worst, p.*field);
    }
    const double mean = sum / static_cast<double>(phases.size());
    std::printf("  %-9s mean %8.2f ms  worst %8.2f ms  (%5.1f%% of the period)\n", name, mean, worst,
                100.0 * mean / TICK_PERIOD_MS);
    return mean;
  };
  std::printf("refresh tick, %d torrents, %d ticks (the first is the cold one)\n", count, TICKS);
  double total = 0.0;
  total += report("snapshot", &qm::TickPhases::snapshot_ms);
  total += report("queue", &qm::TickPhases::queue_ms);
  total += report("table", &qm::TickPhases::table_ms);
  total += report("library", &qm::TickPhases::library_ms);
  total += report("tail", &qm::TickPhases::tail_ms);
  double worst_total = 0.0;
  for (const auto& p : phases) worst_total = std::max(worst_total, p.total_ms());
  std::printf("  total     mean %8.2f ms  worst %8.2f ms  (%5.1f%% of the 1.2 s period)\n", total, worst_total,
              100.0 * total / TICK_PERIOD_MS);
  // Machine-readable: the warm ticks' median apart from the cold first one.
  std::vector<double> warm;
  for (std::size_t i = 1; i < phases.size(); ++i) warm.push_back(phases[i].total_ms());
  std::sort(warm.begin(), warm.end());
  const auto phase_mean = [&](double qm::TickPhases::*field) {
    double sum = 0.0;
    for (std::size_t i = 1; i < phases.size(); ++i) sum += phases[i].*field;
    return sum / static_cast<double>(std::max<std::size_t>(1, phases.size() - 1));
  };
  std::printf("figure torrents %d\n", count);
  std::printf("figure first_tick_ms %.3f\n", phases.front().total_ms());
  std::printf("figure warm_median_ms %.3f\n", warm.empty() ? 0.0 : warm[warm.size() / 2]);
  std::printf("figure warm_worst_ms %.3f\n", warm.empty() ? 0.0 : warm.back());
  std::printf("figure mean_ms %.3f\n", total);
  std::printf("figure snapshot_ms %.3f\n", phase_mean(&qm::TickPhases::snapshot_ms));
  std::printf("figure queue_ms %.3f\n", phase_mean(&qm::TickPhases::queue_ms));
  std::printf("figure table_ms %.3f\n", phase_mean(&qm::TickPhases::table_ms));
  std::printf("figure library_ms %.3f\n", phase_mean(&qm::TickPhases::library_ms));
  std::printf("figure tail_ms %.3f\n", phase_mean(&qm::TickPhases::tail_ms));

  const MissingFigures missing = measure_missing(engine);
  std::printf("missing-data detection, %d torrents, %d ticks: mean %.3f ms (%.3f%% of the period), worst %.3f ms, "
              "steady mean %.3f ms; at most %d probes and %.1f file looks a tick\n",
              count, missing.ticks, missing.mean_ms, 100.0 * missing.mean_ms / TICK_PERIOD_MS, missing.worst_ms,
              missing.steady_mean_ms, missing.max_probes, missing.looks_per_tick);
  std::printf("figure missing_ms %.3f\n", missing.mean_ms);
  std::printf("figure missing_worst_ms %.3f\n", missing.worst_ms);
  std::printf("figure missing_steady_ms %.3f\n", missing.steady_mean_ms);
  std::fflush(stdout);

  if (find) {
    if (auto* banner = window.findChild<qm::MissingBannerWidget*>()) banner->find_button()->click();
    // The notice fades in over 180 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  if (!screenshot.empty()) {
    // --scroll-end shows the table's last columns (status, ratio) instead of its first.
    if (scroll_end) {
      QScrollBar* bar = window.list_panel()->table()->horizontalScrollBar();
      bar->setValue(bar->maximum());
      QApplication::processEvents();
    }
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    window.grab().save(QString::fromStdString(screenshot));
    std::printf("screenshot: %s\n", screenshot.c_str());
  }
  window._hard_exit_application();
  return 0;
}
