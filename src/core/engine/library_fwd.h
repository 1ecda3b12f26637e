#pragma once
// Forward declarations of the few engine-library types that internal engine
// headers name. Only engine .cpp files include the library itself; should the
// library move these types into another namespace, every use fails to compile.
namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace boost::system {
class error_code;
}  // namespace boost::system

namespace libtorrent {
struct add_torrent_params;
struct counters;
struct disk_interface;
struct session;
struct settings_interface;
struct torrent_handle;
struct torrent_status;
class torrent_info;
}  // namespace libtorrent
