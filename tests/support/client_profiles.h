#pragma once
// Profiles made by the real other clients, for the import tests and the
// import benchmark: qbittorrent-nox and transmission-daemon run on
// 127.0.0.1 (DHT, local discovery, UPnP, NAT-PMP and peer exchange off)
// with their XDG folders under a home of the caller's, are given the
// .torrent files through their own API in bulk, check them against the
// data, pause or rename what they are asked to and are ended by their pid,
// leaving their resume data behind.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

inline constexpr const char* QBITTORRENT_NOX = "/usr/bin/qbittorrent-nox";
inline constexpr const char* TRANSMISSION_DAEMON = "/usr/bin/transmission-daemon";
inline constexpr const char* TRANSMISSION_REMOTE = "/usr/bin/transmission-remote";

// Both clients' programs are there (scripts/install-deps.sh installs them).
[[nodiscard]] bool client_programs_installed();

struct ClientProfileOrder {
  std::filesystem::path home;               // the client's HOME; its XDG folders go beneath
  std::vector<std::filesystem::path> files;  // the .torrent files to add
  std::filesystem::path save;               // where their data is
  std::vector<std::string> paused;          // info hashes paused before the client ends
  // Info hash and the name the user gives it in the client (qBittorrent only).
  std::vector<std::pair<std::string, std::string>> renamed;
  // The bound on each wait for the client (adding and checking, ending).
  std::chrono::seconds bound{60};
};

// Empty when the profile was made; else what went wrong (the client's log
// is <home>/<client>.log).
[[nodiscard]] std::string make_qbittorrent_profile(const ClientProfileOrder& order);
[[nodiscard]] std::string make_transmission_profile(const ClientProfileOrder& order);

// The folder each client keeps its torrents and resume data in, under `home`.
[[nodiscard]] std::filesystem::path qbittorrent_backup_folder(const std::filesystem::path& home);
[[nodiscard]] std::filesystem::path transmission_torrents_folder(const std::filesystem::path& home);

}  // namespace qm::test
