#pragma once
// Turning the computer off when a queue's completion action asks for it.
// The command is started as a program with its own arguments, never
// through a shell, by a runner that tests replace with a recorder.
#include <string>
#include <vector>

namespace qm {

struct SystemCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const SystemCommand& other) const = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Starts the command detached; false with `error` filled when it could not start.
  virtual bool start(const SystemCommand& command, std::string& error) = 0;

 protected:
  CommandRunner() = default;
  CommandRunner(const CommandRunner&) = default;
  CommandRunner& operator=(const CommandRunner&) = default;
};

// Starts commands with QProcess::startDetached (no console window on Windows).
class ProcessCommandRunner final : public CommandRunner {
 public:
  bool start(const SystemCommand& command, std::string& error) override;
};

// `shutdown /s /t 0` on Windows, `systemctl poweroff` elsewhere.
[[nodiscard]] SystemCommand power_off_command();

// Starts the power-off command; false with `error` when it could not start.
bool power_off(CommandRunner& runner, std::string& error);

}  // namespace qm
