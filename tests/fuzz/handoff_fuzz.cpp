// Feeds arbitrary bytes to the readers of the hand-off message and its
// reply: any input ends in a list of paths (possibly empty) or a clean "not
// yet", never a crash, and a message judged complete always parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/handoff_message.h"
#include "utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);  // NOLINT: the fuzzer's byte buffer
  (void)qm::parse_handoff_paths(bytes);
  (void)qm::parse_handoff_reply(bytes);
  const std::string clean = qm::drop_invalid_utf8(bytes);
  if (qm::drop_invalid_utf8(clean) != clean) {
    std::fprintf(stderr, "drop_invalid_utf8 left invalid bytes\n");
    std::abort();
  }
  if (qm::is_complete_json_document(bytes) && qm::parse_json(clean).is_discarded()) {
    std::fprintf(stderr, "a message judged complete does not parse\n");
    std::abort();
  }
  return 0;
}
