/*
 * Parses the launcher's arguments in one pass and builds the help text for -h/--help. Each
 * argument is read as a path, an option flag, the "--" separator, a help request or an error; help
 * and errors stop the pass and leave options empty. The help text names the app.log location,
 * taken from the data directory when it is called.
 */
#include "app/command_line.h"

#include <utility>

#include "utils/portable_paths.h"

namespace qm {

namespace {

std::string usage_line() {
  return "usage: quillmere [-h] [--diag] [--no-core] [--debug] [--core-proxy] [--skip-probe] [paths ...]";
}

}  // namespace

std::string command_line_help() {
  const std::string log_path = path_text(data_path({"app.log"}));
  return usage_line() +
         "\n\n"
         "positional arguments:\n"
         "  paths         files or magnet links to open\n\n"
         "options:\n"
         "  -h, --help    show this help message and exit\n"
         "  --diag        write diagnostics to " +
         log_path +
         "\n"
         "  --no-core     start UI without torrent core\n"
         "  --debug       extra debug logging\n"
         "  --core-proxy  force core in separate process (proxy)\n"
         "  --skip-probe  skip libtorrent probe\n";
}

CommandLineResult parse_command_line(const std::vector<std::string>& args) {
  CommandLineResult result;
  LaunchOptions options;
  bool options_ended = false;
  for (const std::string& arg : args) {
    // Empty strings, a lone "-", anything not starting with '-' and everything after "--" are kept
    // as paths in order; the first "--" is not kept, and any later one becomes a path.
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      options.paths.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--diag") {
      options.diag = true;
    } else if (arg == "--no-core") {
      options.no_core = true;
    } else if (arg == "--debug") {
      options.debug = true;
    } else if (arg == "--core-proxy") {
      options.core_proxy = true;
    } else if (arg == "--skip-probe") {
      options.skip_probe = true;
    } else if (arg == "-h" || arg == "--help") {
      // Help returns at once with exit code 0 and no options, so later arguments are never
      // checked; "a --bad -h" stops at --bad instead.
      result.output = command_line_help();
      return result;
    } else {
      result.exit_code = 2;
      result.output = usage_line() + "\nquillmere: error: unrecognized arguments: " + arg + "\n";
      return result;
    }
  }
  result.options = std::move(options);
  return result;
}

}  // namespace qm
