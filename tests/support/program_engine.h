#pragma once
// The program's own executable as the engine process of a test: a copy in a
// folder of its own, so that its Data folder belongs to that test alone.
#include "core/core_proxy.h"

#include <filesystem>

namespace qm::test {

inline CoreProxyOptions program_engine_options(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path program = folder / "quillmere";
  std::filesystem::copy_file(QUILLMERE_EXE, program);
  CoreProxyOptions options;
  options.executable = program;
  options.working_directory = folder;
  return options;
}

}  // namespace qm::test
