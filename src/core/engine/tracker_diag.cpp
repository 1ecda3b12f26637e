/*
 * Sends tracker diagnostic lines to the log only while QUILLMERE_TRACKER_DIAG is on.
 */
#include "core/engine/tracker_diag.h"

#include "utils/app_log.h"

namespace qm::engine {

void write_tracker_diag(const std::string& line) {
  if (env_switch_on("QUILLMERE_TRACKER_DIAG")) log_tracker(line);
}

}  // namespace qm::engine
