#pragma once
// How records travel between the window and the engine process.
//
// Both queues are byte streams (the engine process's standard input carries
// requests, its standard output responses) holding one record per line: the
// record's compact JSON text followed by "\n". Compact JSON escapes every
// control character inside strings, so a line break only ever ends a record.
// The first line on the request stream is the start record
// {"config": <configuration document>, "debug": <bool>}; it travels there,
// not on the command line, because the configuration may hold secrets.
// After it come request records {"id", "cmd", arguments...}; the response
// stream carries {"id", "ok", "result"} or {"id", "ok": false, "error"}, the
// first being the ready record with id 0.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace qm {

// A line longer than this is a broken stream, not a record.
inline constexpr std::size_t MAX_WIRE_RECORD_BYTES = std::size_t{256} << 20;

[[nodiscard]] std::string encode_wire_record(const Json& record);

// Splits a byte stream into record lines (without their "\n"; empty lines
// are skipped). Parsing is left to the reader of a line, so that large
// responses can be read without building a document.
class WireDecoder final {
 public:
  // Appends the complete lines found so far to `out`; false once a line
  // outgrew MAX_WIRE_RECORD_BYTES (the stream is then unusable).
  bool feed(std::string_view bytes, std::vector<std::string>& out);

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;
};

// Writes every byte to a descriptor (a socket without raising SIGPIPE);
// false when the peer is gone or the write fails.
bool write_all(int fd, std::string_view bytes);

}  // namespace qm

namespace qm {

// Blocking reader of records from a descriptor (the engine process's request
// stream).
class WireReader final {
 public:
  explicit WireReader(int fd) : fd_(fd) {}
  // The next record; nothing at end of stream, on a read error or when the
  // stream is broken. Lines that are not JSON are skipped.
  std::optional<Json> next();

 private:
  int fd_;
  WireDecoder decoder_;
  std::vector<std::string> ready_;
  std::size_t taken_ = 0;
  bool ended_ = false;
};

}  // namespace qm
