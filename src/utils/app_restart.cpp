/*
 * Restarts the program as a detached copy. start_copy prepares a QProcess for the running
 * executable with the given arguments, its folder as the working directory, null standard streams,
 * and the current environment plus this process's id under RESTART_ENV_VARIABLE, then starts it
 * through the replaceable starter. _restart_app tries this twice and asks the Qt event loop to
 * quit only once a copy is running.
 */
#include "utils/app_restart.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <utility>

#include "platform/process_info.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

namespace qm {

namespace {

RestartStarter& restart_starter() {
  static RestartStarter starter;
  return starter;
}

bool start_copy(const std::vector<std::string>& arguments, std::string& error) {
  const fs::path exe = executable_path();
  // Without a known executable there is nothing to start, so this fails before a process is built.
  if (exe.empty()) {
    error = "the executable's path is unknown";
    return false;
  }
  QProcess process;
  process.setProgram(qs(path_text(exe)));
  QStringList list;
  for (const std::string& argument : arguments) list << qs(argument);
  process.setArguments(list);
  process.setWorkingDirectory(qs(path_text(exe.parent_path())));
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(RESTART_ENV_VARIABLE), QString::number(current_process_id()));
  process.setProcessEnvironment(environment);
  // An empty std::function falls back to startDetached.
  const bool started = restart_starter() ? restart_starter()(process) : process.startDetached();
  if (!started) error = u8(process.errorString());
  return started;
}

}  // namespace

bool _restart_app(const std::vector<std::string>& arguments, std::string* error) {
  std::string reason;
  bool started = start_copy(arguments, reason);
  // The second try repeats the same arguments. If it fails too, `reason` holds that attempt's
  // error.
  if (!started) started = start_copy(arguments, reason);
  if (!started) {
    log_line("Restart failed: the new instance did not start: " + reason);
    if (error != nullptr) *error = reason;
    return false;
  }
  log_line("Restart: new instance started");
  // The copy waits for the start-up lock, which this instance releases once
  // its shutdown has run to the end; nothing here may cut that shutdown short.
  QCoreApplication::quit();
  return true;
}

void set_restart_starter(RestartStarter starter) { restart_starter() = std::move(starter); }

}  // namespace qm
