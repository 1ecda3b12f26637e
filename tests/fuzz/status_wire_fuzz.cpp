// Feeds arbitrary bytes to the fast status-line reader and to the general
// JSON parser: any disagreement stops the run with the input saved.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "status_wire_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);  // NOLINT: the fuzzer's byte buffer
  const std::string difference = qm::fuzz::status_wire_disagreement(line);
  if (!difference.empty()) {
    std::fprintf(stderr, "status reader disagreement: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
