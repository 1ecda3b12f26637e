/*
 * Writes a block of environment lines to app.log: the C++ standard and compiler, the executable
 * path, the operating system, the Qt runtime and build versions, and the engine library version.
 */
#include "app/diag_block.h"

#include <QSysInfo>
#include <QtGlobal>
#include <exception>
#include <string>

#include "core/engine/library_version.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {

void write_diag_block() {
  log_line("=== DIAG ===");
  log_line(std::string("Runtime: C++ ") + std::to_string(__cplusplus) + ", compiler " + __VERSION__ +
           ", libstdc++ " + std::to_string(__GLIBCXX__));
  log_line("Executable: " + path_text(executable_path()));
  log_line("Platform: " + u8(QSysInfo::prettyProductName()) + " (" + u8(QSysInfo::kernelType()) + " " +
           u8(QSysInfo::kernelVersion()) + ", " + u8(QSysInfo::currentCpuArchitecture()) + ")");
  log_line(std::string("Qt: ") + qVersion() + " (built with " + QT_VERSION_STR + ")");
  // A std::exception from the version query becomes an "unavailable" line, so the rest of the
  // block is still written.
  try {
    log_line("libtorrent: " + engine_library_version());
  } catch (const std::exception& e) {
    log_line(std::string("libtorrent: unavailable: ") + e.what());
  }
}

}  // namespace qm
