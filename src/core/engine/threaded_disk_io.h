#pragma once
// Disk I/O through pread/pwrite on worker threads. The library's own
// pread/pwrite back-end runs every read, write and piece hash on the network
// thread, so disk time stalls the sockets and a recheck uses one core; its
// memory-mapped back-end costs a TLB flush on every unmapped view (far more
// CPU than the hashing itself on virtual machines). This back-end keeps the
// plain file access and moves it onto workers: piece hashing and reads run
// side by side, everything that changes files runs alone and in order.
// Why sharing the library's back-end between threads is safe: see the top of
// threaded_disk_io.cpp.
#include <memory>

#include "core/engine/library_fwd.h"

namespace qm::engine {

// Matches the library's disk I/O constructor signature.
[[nodiscard]] std::unique_ptr<libtorrent::disk_interface> make_threaded_disk_io(
    boost::asio::io_context& network, const libtorrent::settings_interface& settings,
    libtorrent::counters& counters);

}  // namespace qm::engine
