#include "core/protocol_table.h"

#include <stdexcept>
#include <string>

namespace qm {

namespace {

using std::chrono::milliseconds;
using F = FailureResult;

constexpr std::optional<milliseconds> kNoLockWait = std::nullopt;

const CommandSpec kCommands[] = {
    {"set_global_limits", milliseconds(3000), kNoLockWait, F::raised},
    {"restore_global_limits", milliseconds(3000), kNoLockWait, F::raised},
    {"update_config", milliseconds(3000), kNoLockWait, F::raised},
    {"apply_updated_settings", milliseconds(3000), kNoLockWait, F::raised},
    {"add_torrent_file", milliseconds(3000), kNoLockWait, F::raised},
    {"add_magnet", milliseconds(3000), kNoLockWait, F::raised},
    // One batch of the restore: a few hundred adds, each reading its
    // .torrent file and resume data.
    {"restore_torrents", milliseconds(30000), kNoLockWait, F::raised},
    {"inspect_torrent_file", milliseconds(3000), kNoLockWait, F::neutral},
    {"inspect_torrent_runtime_security", milliseconds(3000), kNoLockWait, F::neutral},
    // Without it a magnet torrent never gets its stored .torrent copy and
    // fetches its metadata from peers again after every restart.
    {"export_torrent_file", milliseconds(3000), kNoLockWait, F::neutral},
    {"create_torrent", milliseconds(300000), kNoLockWait, F::raised},
    // The background form: the engine hashes on its own threads while the
    // window asks how far it got, so no exchange holds the bridge for long.
    {"begin_create_torrent", milliseconds(3000), kNoLockWait, F::raised},
    {"create_torrent_progress", milliseconds(3000), kNoLockWait, F::raised},
    {"cancel_create_torrent", milliseconds(3000), kNoLockWait, F::ignored},
    {"remove_torrent", milliseconds(3000), kNoLockWait, F::raised},
    {"pause_torrent", milliseconds(3000), kNoLockWait, F::raised},
    {"stop_torrent", milliseconds(3000), kNoLockWait, F::raised},
    {"resume_torrent", milliseconds(3000), kNoLockWait, F::raised},
    {"set_torrent_limits", milliseconds(3000), kNoLockWait, F::raised},
    {"set_sequential", milliseconds(3000), kNoLockWait, F::raised},
    {"set_file_priorities", milliseconds(3000), kNoLockWait, F::raised},
    {"rename_torrent_content", milliseconds(3000), kNoLockWait, F::neutral},
    {"get_torrent_save_path", milliseconds(2000), kNoLockWait, F::neutral},
    {"set_torrent_save_path", milliseconds(3000), kNoLockWait, F::neutral},
    {"set_upload_mode", milliseconds(2000), kNoLockWait, F::neutral},
    {"get_files", milliseconds(3000), kNoLockWait, F::neutral},
    {"get_status_snapshot", milliseconds(250), milliseconds(10), F::cached},
    {"get_debug_snapshot", milliseconds(3000), kNoLockWait, F::neutral},
    {"get_session_debug", milliseconds(350), milliseconds(10), F::cached},
    {"force_announce_all", milliseconds(2000), kNoLockWait, F::ignored},
    {"force_announce_torrent", milliseconds(2000), kNoLockWait, F::ignored},
    {"force_recheck_torrent", milliseconds(2000), kNoLockWait, F::neutral},
    {"get_trackers", milliseconds(2000), kNoLockWait, F::neutral},
    {"set_trackers", milliseconds(3000), kNoLockWait, F::neutral},
    {"append_trackers", milliseconds(3000), kNoLockWait, F::neutral},
    {"get_torrent_options", milliseconds(2000), kNoLockWait, F::neutral},
    {"set_torrent_dht", milliseconds(2000), kNoLockWait, F::neutral},
    {"make_magnet", milliseconds(2000), kNoLockWait, F::neutral},
    {"save_resume_data_all", milliseconds(350), milliseconds(10), F::ignored},
    {"reset_disk_cache", milliseconds(1200), milliseconds(50), F::neutral},
    // A trim walks the heap once; it never waits long for the bridge.
    {"trim_memory", milliseconds(1200), milliseconds(50), F::neutral},
    {"get_peers", milliseconds(2000), kNoLockWait, F::neutral},
    {"get_pieces", milliseconds(2000), kNoLockWait, F::neutral},
    {"shutdown", milliseconds(10000), kNoLockWait, F::ignored},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

const CommandSpec& command_spec(std::string_view name) {
  const CommandSpec* row = find_command(name);
  if (row == nullptr) throw std::out_of_range("Unknown command: " + std::string(name));
  return *row;
}

}  // namespace qm
