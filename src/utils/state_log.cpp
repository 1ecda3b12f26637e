/*
 * Prefixes state messages with "[state] " and passes them to the application log.
 */
#include "utils/state_log.h"

#include "utils/app_log.h"

#include <string>

namespace qm {

void log_state(std::string_view message) {
  if (message.empty() || !logging_enabled()) return;
  log_line("[state] " + std::string(message));
}

}  // namespace qm
