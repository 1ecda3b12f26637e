#pragma once
// Whole-file reads and writes for tests.
#include <filesystem>
#include <string>

namespace qm::test {

// Writes bytes to a file (replacing it), creating its folder.
void write_bytes(const std::filesystem::path& file, const std::string& bytes);
// The whole file; empty when it cannot be read.
[[nodiscard]] std::string read_bytes(const std::filesystem::path& file);

}  // namespace qm::test
