#pragma once
// Making a new .torrent file from files on disk.
#include "core/records.h"

#include <string>

namespace qm::engine {

// Returns the output path; throws std::runtime_error with the reason.
std::string create_torrent_file(const CreateTorrentOptions& options);

}  // namespace qm::engine
