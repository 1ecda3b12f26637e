/*
 * Builds v1 torrents in memory. The factories fix the name and files, and the chained setters
 * change options. info() hashes the concatenated payload into pieces and lays out the file
 * entries. build_with_info() wraps any info dictionary into the document and hashes it.
 * write_torrent() and write_payload() put the document and the files on disk.
 */
#include "support/torrent_builder.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qm::test {

std::string pattern_data(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The seed is mixed once, then each byte is the low eight bits of the state after three xorshift
  // steps, so equal size and seed always give equal bytes.
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    out[i] = static_cast<char>(state & 0xFFu);
  }
  return out;
}

TorrentBuilder TorrentBuilder::single_file(std::string name, std::string data) {
  TorrentBuilder builder;
  builder.name_ = name;
  builder.files_.push_back({{std::move(name)}, std::move(data)});
  builder.single_ = true;
  return builder;
}

TorrentBuilder TorrentBuilder::multi_file(std::string name, std::vector<TorrentPayloadFile> files) {
  TorrentBuilder builder;
  builder.name_ = std::move(name);
  builder.files_ = std::move(files);
  builder.single_ = false;
  return builder;
}

TorrentBuilder& TorrentBuilder::piece_length(std::int64_t bytes) {
  piece_length_ = bytes;
  return *this;
}

TorrentBuilder& TorrentBuilder::announce(std::string url) {
  announce_ = std::move(url);
  return *this;
}

TorrentBuilder& TorrentBuilder::comment(std::string text) {
  comment_ = std::move(text);
  return *this;
}

BNode TorrentBuilder::info() const {
  std::string all;
  for (const TorrentPayloadFile& file : files_) all += file.data;
  std::string pieces;
  const auto length = static_cast<std::size_t>(piece_length_);
  // Pieces run across file boundaries, over the files in order, and the piece length must be
  // positive for the offset to advance. For 70000 bytes at 32768 per piece, pieces start at 0,
  // 32768 and 65536, and the last holds 4464 bytes.
  for (std::size_t offset = 0; offset < all.size(); offset += length) {
    pieces += sha1_bytes(std::string_view(all).substr(offset, length));
  }
  BNode info = BNode::dict();
  info.set("name", BNode::text(name_));
  info.set("piece length", BNode::number(piece_length_));
  info.set("pieces", BNode::text(pieces));
  if (single_) {
    info.set("length", BNode::number(static_cast<std::int64_t>(files_.front().data.size())));
  } else {
    BNode list = BNode::list();
    for (const TorrentPayloadFile& file : files_) {
      BNode entry = BNode::dict();
      entry.set("length", BNode::number(static_cast<std::int64_t>(file.data.size())));
      entry.set("path", BNode::path(file.path));
      list.push(std::move(entry));
    }
    info.set("files", std::move(list));
  }
  return info;
}

BuiltTorrent TorrentBuilder::build_with_info(const BNode& info) const {
  BNode document = BNode::dict();
  if (!announce_.empty()) document.set("announce", BNode::text(announce_));
  if (!comment_.empty()) document.set("comment", BNode::text(comment_));
  document.set("created by", BNode::text("engine tests"));
  document.set("info", info);
  // The info hash is taken of the info passed in, so a dictionary a test altered gets its own
  // hash, matching the document.
  return {bencode(document), hex_of(sha1_bytes(bencode(info)))};
}

BuiltTorrent TorrentBuilder::build() const { return build_with_info(info()); }

std::filesystem::path TorrentBuilder::write_torrent(const std::filesystem::path& file) const {
  write_bytes(file, build().bytes);
  return file;
}

void TorrentBuilder::write_payload(const std::filesystem::path& save_folder) const {
  for (const TorrentPayloadFile& file : files_) {
    std::filesystem::path target = single_ ? save_folder / name_ : save_folder / name_;
    if (!single_) {
      // Multi-file payloads go below a folder named after the torrent, one directory level per
      // path element.
      for (const std::string& element : file.path) target /= element;
    }
    write_bytes(target, file.data);
  }
}

}  // namespace qm::test
