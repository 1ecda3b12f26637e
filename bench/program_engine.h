#pragma once
// What the benchmark programs driven by the peer runner share: reading the
// configuration file it writes, and a bridge to the real program's engine
// process.
#include "core/core_proxy.h"
#include "utils/json.h"
#include "utils/portable_paths.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace qm::bench {

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The JSON object in `path`; nothing (after saying why) when it is not one.
inline std::optional<Json> read_config_file(const std::string& path) {
  Json config = parse_json(read_text_file(path));
  if (config.is_discarded() || !config.is_object()) {
    std::fprintf(stderr, "configuration is not a JSON object: %s\n", path.c_str());
    return std::nullopt;
  }
  return config;
}

// A bridge to the engine process of the program at `engine_exe`, whose
// folder is the portable root.
inline std::unique_ptr<CoreProxy> program_engine(const Json& config, const std::string& engine_exe) {
  const std::filesystem::path exe(engine_exe);
  set_portable_root_override(exe.parent_path().string());
  CoreProxyOptions options;
  options.executable = exe;
  options.working_directory = exe.parent_path();
  return std::make_unique<CoreProxy>(config, false, options);
}

}  // namespace qm::bench
