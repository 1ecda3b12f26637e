/*
 * Creates the data directory, ignoring any error, then installs the fatal-signal log for crash.log
 * and returns its result.
 */
#include "app/crash_log.h"

#include <system_error>

#include "platform/fatal_signal_log.h"
#include "utils/portable_paths.h"

namespace qm {

bool _install_crash_log() {
  std::error_code ec;
  fs::create_directories(data_path(), ec);
  return install_fatal_signal_log(data_path({"crash.log"}));
}

}  // namespace qm
