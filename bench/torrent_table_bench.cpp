// The drawing step of the refresh tick with many torrents: sorting the
// snapshot, building the display rows and updating the table model (with its
// filter and a shown table), where 5% of the torrents change per tick.
// Prints the CPU time per tick and its share of the 1.2 s refresh period.
#include "ui/list/torrent_filter_proxy.h"
#include "ui/list/torrent_list_panel.h"
#include "ui/list/torrent_table_model.h"

#include <QApplication>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Thread CPU time: the machine running the benchmark is often busy with
// builds, and wall-clock time would measure the scheduler instead.
struct Clock {
  using time_point = double;
  // Returns the CPU time used by the calling thread in milliseconds, so the difference between two
  // calls is that thread's own work.
  static double now() {
    timespec cpu_time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu_time);
    // Seconds times 1000 plus nanoseconds divided by 1e6: 2 s and 500000 ns give 2000.5 ms.
    return static_cast<double>(cpu_time.tv_sec) * 1000.0 + static_cast<double>(cpu_time.tv_nsec) / 1.0e6;
  }
};
constexpr double TICK_PERIOD_MS = 1200.0;
constexpr int TICKS = 20;

// Forty zero-padded hex digits of i + 1, so each index gets a distinct hash; i = 0 gives 39 zeros
// and then 1. The buffer holds the 40 digits plus the terminator.
std::string hash_for(int i) {
  char buffer[41];
  std::snprintf(buffer, sizeof buffer, "%040x", i + 1);
  return buffer;
}

// Every third torrent (i % 3 == 0) is a finished seed with no download rate, and the rest sit at
// 40% and download; sizes grow by i so no two are equal.
std::vector<qm::TorrentStatus> snapshot(int count) {
  std::vector<qm::TorrentStatus> statuses;
  statuses.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    qm::TorrentStatus status;
    status.info_hash = hash_for(i);
    status.name = "Some.Linux.Distribution." + std::to_string(i) + ".x86_64.iso";
    status.total_size = (1LL << 30) + i;
    status.progress = (i % 3 == 0) ? 1.0 : 0.4;
    status.is_seed = i % 3 == 0;
    status.download_rate = i % 3 == 0 ? 0 : 50000;
    status.upload_rate = 20000;
    status.total_uploaded = 1000000;
    status.num_seeds = 4;
    status.num_peers = 6;
    status.eta_seconds = 3600;
    statuses.push_back(status);
  }
  return statuses;
}

double ms_since(Clock::time_point start) { return Clock::now() - start; }

// The drawing rules alone, without the model.
void run_rules(int count) {
  qm::ListRuntimeState runtime;
  // Every 50th torrent is paused in the runtime holds: 40 of 2000, 200 of 10000.
  for (int i = 0; i < count; i += 50) runtime.holds.pause(hash_for(i));
  qm::TorrentDrawingState state(-1000.0);
  auto statuses = snapshot(count);
  qm::DrawingInput input;
  (void)state.draw(statuses, runtime, input);
  double draw_ms = 0.0;
  for (int tick = 1; tick <= TICKS; ++tick) {
    input.now += 1.2;
    // count / 20 torrents change per tick, which is 5%: with 2000 and tick 1 they are indices 1,
    // 21, ..., 1981, and the offset moves by one each tick, so a different set changes each time.
    for (int k = 0; k < count / 20; ++k) statuses[static_cast<std::size_t>((k * 20 + tick) % count)].download_rate += 4096;
    const auto start = Clock::now();
    (void)state.draw(statuses, runtime, input);
    draw_ms += ms_since(start);
  }
  std::printf("%6d torrents %-11s draw rules only %7.2f ms  = %5.2f%% of 1.2 s\n", count, "(no model)",
              draw_ms / TICKS, draw_ms / TICKS / TICK_PERIOD_MS * 100.0);
}

void run(int count, bool with_view) {
  qm::ListRuntimeState runtime;
  for (int i = 0; i < count; i += 50) runtime.holds.pause(hash_for(i));
  qm::TorrentListPanel panel(qm::Json{{"ui", {{"language", "en"}}}}, -1000.0);
  if (with_view) {
    // Only the shown variant is given a size and made visible, so painting happens only there.
    panel.resize(1400, 800);
    panel.show();
  }
  auto statuses = snapshot(count);
  const qm::DisplayNameFn name = [](const qm::TorrentStatus& s) { return s.name; };
  double now = 0.0;
  (void)panel._update_active_table(qm::sort_statuses(statuses, runtime, name), runtime, now);
  QApplication::processEvents();

  double sort_ms = 0.0;
  double draw_ms = 0.0;
  const int changed = count / 20;
  for (int tick = 1; tick <= TICKS; ++tick) {
    now += 1.2;
    for (int k = 0; k < changed; ++k) {
      qm::TorrentStatus& status = statuses[static_cast<std::size_t>((k * 20 + tick) % count)];
      status.download_rate += 4096;
      status.total_uploaded += 100000;
      status.num_peers = (status.num_peers + 1) % 40;
    }
    const auto sort_start = Clock::now();
    const auto sorted = qm::sort_statuses(statuses, runtime, name);
    sort_ms += ms_since(sort_start);
    const auto draw_start = Clock::now();
    (void)panel._update_active_table(sorted, runtime, now);
    // With a shown table, processing events lets the repaint run inside the draw timing.
    if (with_view) QApplication::processEvents();
    draw_ms += ms_since(draw_start);
  }
  // Per-tick cost is the sort and draw totals averaged over TICKS; the percentage divides it by
  // the 1200 ms period.
  const double per_tick = (sort_ms + draw_ms) / TICKS;
  std::printf("%6d torrents %-11s sort %7.2f ms  draw+model%s %7.2f ms  tick %7.2f ms  = %5.2f%% of 1.2 s\n", count,
              with_view ? "(shown)" : "(no view)", sort_ms / TICKS, with_view ? "+paint" : "", draw_ms / TICKS,
              per_tick, per_tick / TICK_PERIOD_MS * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Each size runs three variants in turn: the drawing rules alone, the model without a view, and
  // the model with a shown table.
  for (const int count : {2000, 10000}) {
    run_rules(count);
    run(count, false);
    run(count, true);
  }
  return 0;
}
