/*
 * Frames records as newline-ended lines and splits byte streams back into them. WireDecoder keeps
 * the unfinished tail in buffer_, with scanned_ marking how far it was already searched;
 * WireReader refills its ready_ lines from 64 KiB reads through the decoder and parses them one at
 * a time.
 */
#include "core/wire_format.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qm {

std::string encode_wire_record(const Json& record) {
  std::string line = dump_compact(record);
  line += '\n';
  return line;
}

bool WireDecoder::feed(std::string_view bytes, std::vector<std::string>& out) {
  buffer_.append(bytes);
  std::size_t start = 0;
  for (;;) {
    // Searching from scanned_ rather than start means a record arriving in many chunks is not
    // rescanned from its first byte on every call.
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) break;
    if (start == 0 && end + 1 == buffer_.size()) {
      // The buffer holds exactly one record (a snapshot of many torrents is
      // a megabyte): it is handed over instead of copied, and the buffer
      // keeps no capacity of that size between records.
      buffer_.pop_back();
      if (!buffer_.empty()) out.push_back(std::move(buffer_));
      buffer_ = std::string();
      scanned_ = 0;
      return true;
    }
    const std::string_view line(buffer_.data() + start, end - start);
    if (!line.empty()) out.emplace_back(line);
    start = end + 1;
    scanned_ = start;
  }
  // Consumed lines are erased once per call, not per line; the leftover is a partial line already
  // searched, so scanned_ moves to its end, and only that leftover is measured against the limit.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  return buffer_.size() <= MAX_WIRE_RECORD_BYTES;
}

bool write_all(int fd, std::string_view bytes) {
  bool socket = true;
  while (!bytes.empty()) {
    ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : -1;
    // ENOTSOCK means a pipe or file: the same bytes are retried with write(), which is used for
    // the rest of the call.
    if (written < 0 && socket && errno == ENOTSOCK) {
      socket = false;
      continue;
    }
    if (!socket) written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace qm

namespace qm {

std::optional<Json> WireReader::next() {
  for (;;) {
    while (taken_ < ready_.size()) {
      Json record = parse_json(ready_[taken_++]);
      if (!record.is_discarded()) return record;
    }
    if (ended_) return std::nullopt;
    ready_.clear();
    taken_ = 0;
    char chunk[1 << 16];
    const ssize_t count = ::read(fd_, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ended_ = true;
      continue;
    }
    // Lines completed before a failed feed are still handed out, since the loop drains ready_
    // before it looks at ended_.
    if (!decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(count)), ready_)) ended_ = true;
  }
}

}  // namespace qm
