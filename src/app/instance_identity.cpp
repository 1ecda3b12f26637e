#include "app/instance_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qm {

namespace {

std::string user_name_from_environment() {
  for (const char* variable : {"USERNAME", "USER"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "user";
}

// A runtime folder counts only when it is a real folder owned by this user
// and closed to everyone else.
bool is_private_runtime_dir(const char* dir) {
  if (dir == nullptr || *dir != '/') return false;
  struct stat info {};
  if (::stat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::string instance_server_name() {
  std::string name = std::string(INSTANCE_NAME) + "_" + user_name_from_environment();
  // The name becomes a file name: keep separators out of it.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  return name;
}

std::string instance_server_address() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (is_private_runtime_dir(runtime_dir)) {
    return (std::filesystem::path(runtime_dir) / instance_server_name()).string();
  }
  return instance_server_name();
}

namespace {

std::filesystem::path instance_server_socket_path() {
  std::filesystem::path socket = instance_server_address();
  // A bare server name lives in the temporary folder.
  if (!socket.is_absolute()) socket = std::filesystem::path(QDir::tempPath().toStdString()) / socket;
  return socket;
}

}  // namespace

bool instance_server_present() {
  std::error_code ec;
  return std::filesystem::is_socket(instance_server_socket_path(), ec);
}

std::optional<ServerSocketId> instance_server_socket_id() {
  struct stat info {};
  if (::lstat(instance_server_socket_path().c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
    return std::nullopt;
  return ServerSocketId{static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

}  // namespace qm
