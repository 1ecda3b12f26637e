#include "core/engine/torrent_creation.h"

#include <stdexcept>

namespace qm::engine {

std::string create_torrent_file(const CreateTorrentOptions& /*options*/) {
  throw std::runtime_error("Torrent creation is not available in this engine build.");
}

}  // namespace qm::engine
