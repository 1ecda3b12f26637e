// Time for the background writer to store a 2,000-entry session document
// (enqueue to flush), and the GUI thread's share of it (the deep copy).
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"

namespace {

using qm::Json;
using Clock = std::chrono::steady_clock;

// Builds a 2,000-entry object keyed by 40-digit hex strings. The round's version goes into every
// entry, so each round enqueues a different document. The names hold non-ASCII text, so the stored
// document carries multi-byte UTF-8.
Json session_document(int version) {
  Json map = Json::object();
  for (int i = 0; i < 2000; ++i) {
    char hash[41];
    // The hash is i*7919+17, zero-padded to 40 hex digits. For example, i=1 gives 7936, which is
    // 1f00 after thirty-six zeros. The buffer of 41 holds the 40 digits plus the terminator.
    std::snprintf(hash, sizeof hash, "%040x", i * 7919 + 17);
    map[hash] = Json{{"name", "Торрент номер " + std::to_string(i)},
                     {"save_path", "/home/user/Downloads/library/folder " + std::to_string(i % 40)},
                     {"torrent_path", std::string("/portable/Data/torrents/") + hash + ".torrent"},
                     {"added_at", 1'700'000'000 + i},
                     {"paused", i % 3 == 0},
                     {"file_priorities", Json::array({1, 1, 0, 7})},
                     {"dl_limit_kb", 0},
                     {"ul_limit_kb", 0},
                     {"version", version}};
  }
  return map;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value, so sorting leaves the caller's vector alone. The median is the upper
// middle for an even count: 20 samples give index 10. Samples must not be empty.
void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  std::printf("%-40s median %8.2f ms  max %8.2f ms\n", what, samples[samples.size() / 2], samples.back());
}

}  // namespace

int main() {
  QTemporaryDir dir;
  qm::set_portable_root_override(dir.path().toStdString());
  qm::SessionStore store;
  qm::SessionStoreAsyncWriter writer(store);

  std::vector<double> enqueue_times;
  std::vector<double> write_times;
  for (int round = 0; round < 20; ++round) {
    const Json document = session_document(round);
    // The clock starts before enqueue, so each write time includes the enqueue copy as well as the
    // background store up to flush.
    const auto start = Clock::now();
    writer.enqueue(document);
    enqueue_times.push_back(ms(Clock::now() - start));
    writer.flush(30.0);
    write_times.push_back(ms(Clock::now() - start));
  }
  // The size comes from a fresh version-0 document built outside the timed rounds.
  std::printf("document size: %zu bytes\n", qm::dump_compact(session_document(0)).size());
  report("enqueue (GUI thread, deep copy)", enqueue_times);
  report("enqueue to flushed in app.db", write_times);

  std::vector<double> burst;
  for (int round = 0; round < 5; ++round) {
    std::vector<Json> documents;
    // All 50 documents are built before the clock starts, so building them is not timed. Versions
    // round*100+i differ across every round.
    for (int i = 0; i < 50; ++i) documents.push_back(session_document(round * 100 + i));
    const auto start = Clock::now();
    for (const Json& document : documents) writer.enqueue(document);
    writer.flush(30.0);
    burst.push_back(ms(Clock::now() - start));
  }
  report("burst of 50 enqueues then flush", burst);
  // Closed only after the last flush, so no enqueued document is left pending.
  writer.close();
  return 0;
}
