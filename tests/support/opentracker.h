#pragma once
// A real tracker for tests: Debian's opentracker on a free loopback port in
// whitelist mode. It chroots into its own world-readable folder and drops to
// `nobody`; the destructor ends it by its process id.
#include <string>
#include <vector>

#include <sys/types.h>

namespace qm::test {

class OpenTracker final {
 public:
  // Starts the tracker allowing the given info hashes (40 hex characters).
  explicit OpenTracker(const std::vector<std::string>& info_hashes = {});
  ~OpenTracker();
  OpenTracker(const OpenTracker&) = delete;
  OpenTracker& operator=(const OpenTracker&) = delete;

  // Whether the tracker started and answers on its port.
  [[nodiscard]] bool running() const { return ready_; }
  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:{port}/announce"
  [[nodiscard]] std::string announce_url() const;
  // "udp://127.0.0.1:{port}/announce"
  [[nodiscard]] std::string udp_announce_url() const;

  // Adds hashes to the whitelist and makes the tracker reload it.
  void allow(const std::vector<std::string>& info_hashes);

  // Seeders the tracker reports for a hash through its HTTP scrape; -1 on failure.
  [[nodiscard]] int seeders(const std::string& info_hash) const;
  // Waits (at most timeout_ms) until the tracker reports at least `count` seeders.
  bool wait_for_seeders(const std::string& info_hash, int count, int timeout_ms) const;

  // One raw HTTP GET against the tracker; the whole reply, empty on failure.
  [[nodiscard]] std::string http_get(const std::string& path_and_query) const;

  // An announce sent until the tracker accepts it (at most 5 s): the tracker
  // loads its whitelist on a thread of its own after it starts listening and
  // refuses every hash until then. Returns the last reply.
  [[nodiscard]] std::string announce_until_accepted(const std::string& path_and_query) const;

 private:
  void write_whitelist() const;

  std::string folder_;
  std::vector<std::string> hashes_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Percent-encodes raw bytes for a tracker query.
[[nodiscard]] std::string url_encode_bytes(const std::string& bytes);

}  // namespace qm::test
