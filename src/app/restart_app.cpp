/*
 * Restarts the application by launching a detached copy of the executable and then quitting this
 * instance's event loop. The copy carries this process's id in RESTART_ENV_VARIABLE.
 * take_startup_lock_timeout looks for that marker and gives the copy the longer lock wait.
 */
#include "app/restart_app.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <string>

#include "app/startup_lock.h"
#include "platform/process_info.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {

namespace {

bool start_detached_copy() {
  const fs::path exe = executable_path();
  // Without a known executable path there is nothing to start.
  if (exe.empty()) return false;
  QProcess process;
  process.setProgram(qs(path_text(exe)));
  process.setArguments({});
  process.setWorkingDirectory(qs(path_text(exe.parent_path())));
  // The copy waits for this instance to finish shutting down instead of
  // handing itself over to it.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(RESTART_ENV_VARIABLE), QString::number(current_process_id()));
  process.setProcessEnvironment(environment);
  qint64 pid = 0;
  return process.startDetached(&pid);
}

}  // namespace

bool _restart_app() {
  bool started = start_detached_copy();
  // A failed start is retried once before the restart is given up.
  if (!started) started = start_detached_copy();
  if (!started) {
    log_line("Restart failed: the new instance did not start");
    return false;
  }
  log_line("Restart: new instance started");
  // The event loop is quit only after a copy has started, so a failed restart leaves this instance
  // running.
  QCoreApplication::quit();
  return true;
}

}  // namespace qm
