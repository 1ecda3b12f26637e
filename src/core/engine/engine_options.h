#pragma once
// How an engine is built: the storage back-end and the switches that keep
// tests on loopback. The program uses the defaults.
#include "core/engine/tracker_urls.h"

#include <chrono>

namespace qm {

// How torrent data reaches the disk.
enum class DiskStorage {
  threaded,  // pread/pwrite on worker threads: the network thread never waits for the disk
  posix,     // the library's pread/pwrite back-end, all of it on the network thread
  mmap,      // the library's memory-mapped files
};

struct TorrentCoreOptions {
  DiskStorage storage = DiskStorage::threaded;
  // The route probes decide IPv4-only mode and the outgoing interface. With
  // them off the engine assumes no IPv6 route and no primary address, so it
  // stays on the configured interfaces (tests on loopback).
  bool route_probes = true;
  // Several peers behind one address (every peer of a loopback test shares
  // 127.0.0.1). Off in the program: one connection per address.
  bool allow_peers_sharing_an_address = false;
  // Resolves udp tracker host names to their IPv4 addresses; empty: the
  // system resolver. Tests give names of their own.
  engine::Ipv4Resolver tracker_ipv4_resolver;
  // How long the shutdown waits for the torrents' resume data (a save of
  // the running session waits at most 100 ms). Answers that come later are
  // written when the engine next reads its alerts.
  std::chrono::milliseconds resume_save_window{3000};
};

}  // namespace qm
