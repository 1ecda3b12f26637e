// Prepares a portable install for the peer benchmarks (bench/peers): writes
// the configuration into ROOT/Data/app.db and, when a list of torrent files
// is given, a saved session of all of them held paused, in the store format
// the window itself writes when a user adds torrents and pauses them.
//
//   seeded_install_bench ROOT CONFIG_JSON_FILE [TORRENT_LIST_FILE]
//
// TORRENT_LIST_FILE has one "<info hash> <path of the .torrent>" per line.
#include "program_engine.h"
#include "synthetic_engine.h"
#include "session/engine_source.h"
#include "session/persistence/session_persistence.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/session_store_writer.h"
#include "utils/state_db.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROOT CONFIG_JSON_FILE [TORRENT_LIST_FILE]\n", argv[0]);
    return 2;
  }
  qm::set_portable_root_override(argv[1]);
  const std::optional<qm::Json> read = qm::bench::read_config_file(argv[2]);
  if (!read) return 2;
  const qm::Json& config = *read;
  qm::fs::create_directories(qm::data_path({}));
  qm::write_state_value(qm::STATE_KEY_CONFIG, config);
  if (argc < 4) return 0;

  // No engine is needed to write entries: the synthetic one answers the
  // per-torrent options with "unknown", so the configuration's switches apply.
  qm::bench::SyntheticEngine engine({});
  qm::ListRuntimeState runtime;
  qm::SessionStore store;
  const qm::FixedEngineSource engines(engine);
  qm::SessionPersistence persistence(runtime, store, std::make_unique<qm::SessionStoreAsyncWriter>(store), engines,
                                     config);
  const std::string save_path = qm::path_text(qm::downloads_path());
  std::ifstream list(argv[3]);
  std::string line;
  int count = 0;
  while (std::getline(list, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string hash = line.substr(0, space);
    const std::string path = line.substr(space + 1);
    runtime.holds.pause(hash);
    persistence._remember_torrent(hash, path, "", save_path);
    ++count;
  }
  if (!persistence._flush_session_save()) {
    std::fprintf(stderr, "the session could not be saved\n");
    return 1;
  }
  persistence._close_session_writer();
  const std::size_t stored = store.load().size();
  std::printf("saved session: %zu of %d torrents, paused\n", stored, count);
  return stored == static_cast<std::size_t>(count) ? 0 : 1;
}
