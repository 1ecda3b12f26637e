#pragma once
// Tracker diagnostic lines: written only with QUILLMERE_TRACKER_DIAG on.
#include <string>

namespace qm::engine {

void write_tracker_diag(const std::string& line);

}  // namespace qm::engine
