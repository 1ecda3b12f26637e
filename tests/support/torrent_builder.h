#pragma once
// Builds small v1 .torrent files and their payload for engine tests.
#include "support/file_bytes.h"
#include "support/bencode_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

// Deterministic pseudo-random bytes: the same size and seed give the same data.
[[nodiscard]] std::string pattern_data(std::size_t size, std::uint32_t seed);

struct TorrentPayloadFile {
  std::vector<std::string> path;  // elements below the torrent's folder (multi-file)
  std::string data;
};

struct BuiltTorrent {
  std::string bytes;      // the whole .torrent document
  std::string info_hash;  // 40 lower-case hex characters (SHA-1 of the info dictionary)
};

class TorrentBuilder {
 public:
  // One file named `name` holding `data`.
  static TorrentBuilder single_file(std::string name, std::string data);
  // A folder `name` with the given files.
  static TorrentBuilder multi_file(std::string name, std::vector<TorrentPayloadFile> files);

  TorrentBuilder& piece_length(std::int64_t bytes);
  TorrentBuilder& announce(std::string url);
  TorrentBuilder& comment(std::string text);

  // The info dictionary as it will be written; tests may alter it to build
  // malformed or hostile metadata (pieces stay those of the payload).
  [[nodiscard]] BNode info() const;
  [[nodiscard]] BuiltTorrent build() const;
  [[nodiscard]] BuiltTorrent build_with_info(const BNode& info) const;

  // Writes the .torrent file; returns its path.
  std::filesystem::path write_torrent(const std::filesystem::path& file) const;
  // Writes the payload below a save folder, as a client would after downloading.
  void write_payload(const std::filesystem::path& save_folder) const;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::vector<TorrentPayloadFile>& files() const { return files_; }
  [[nodiscard]] bool is_single_file() const { return single_; }

 private:
  std::string name_;
  std::vector<TorrentPayloadFile> files_;
  bool single_ = true;
  std::int64_t piece_length_ = 32 * 1024;
  std::string announce_;
  std::string comment_;
};

}  // namespace qm::test
