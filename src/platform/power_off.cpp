/*
 * Starts the platform's power-off command as a detached process, each argument passed separately
 * through QProcess; power_off picks the command with power_off_command and hands it to whatever
 * CommandRunner the caller supplies.
 */
#include "platform/power_off.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace qm {

bool ProcessCommandRunner::start(const SystemCommand& command, std::string& error) {
  QStringList arguments;
  for (const std::string& argument : command.arguments) arguments << QString::fromStdString(argument);
  QProcess process;
  process.setProgram(QString::fromStdString(command.program));
  process.setArguments(arguments);
  if (process.startDetached()) return true;
  error = process.errorString().toStdString();
  // errorString can come back empty, so this fallback makes sure a failed start always leaves the
  // caller a message that names the program.
  if (error.empty()) error = "could not start " + command.program;
  return false;
}

SystemCommand power_off_command() {
#ifdef Q_OS_WIN
  return {"shutdown", {"/s", "/t", "0"}};
#else
  return {"systemctl", {"poweroff"}};
#endif
}

bool power_off(CommandRunner& runner, std::string& error) { return runner.start(power_off_command(), error); }

}  // namespace qm
