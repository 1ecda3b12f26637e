// Feeds arbitrary bytes to the bencode reader and the security-flag
// collection: any input must end in a value or a clean failure.
#include "core/engine/bencode_reader.h"
#include "core/engine/metadata_security.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);  // NOLINT: the fuzzer's byte buffer
  if (const auto value = qm::engine::decode_bencode(bytes)) {
    (void)qm::engine::value_text(*value);
    if (value->is_list()) (void)qm::engine::joined_bencode_path(*value);
  }
  qm::SecurityFlags flags;
  qm::engine::collect_torrent_bytes_security_flags(bytes, flags);
  qm::engine::collect_info_section_security_flags(bytes, flags);
  qm::engine::remove_duplicate_flags(flags);
  (void)qm::engine::blocking_error(flags);
  return 0;
}
