#pragma once
// The launcher's command line.
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct LaunchOptions {
  bool diag = false;
  bool no_core = false;
  bool debug = false;
  bool core_proxy = false;  // accepted; the engine always runs in its own process
  bool skip_probe = false;
  std::vector<std::string> paths;  // targets, unchanged and in order
};

struct CommandLineResult {
  std::optional<LaunchOptions> options;  // nothing: exit with exit_code
  int exit_code = 0;
  std::string output;  // help text (standard output) when exit_code is 0, else an error (standard error)
};

// `args` without the program name. "--" ends the options; "-h"/"--help"
// asks for the help text; an unknown option is an error (exit code 2).
[[nodiscard]] CommandLineResult parse_command_line(const std::vector<std::string>& args);

[[nodiscard]] std::string command_line_help();

}  // namespace qm
