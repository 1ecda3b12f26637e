/*
 * Keeps one resume file per torrent under the data folder. Each file is named by the normalized
 * info hash, so every accepted form of a hash maps to the same file. Writes go to a ".tmp" sibling
 * that is then renamed over the target, so a write that fails before the rename leaves the earlier
 * file untouched.
 */
#include "core/engine/resume_store.h"

#include "core/engine/info_hash.h"
#include "utils/portable_paths.h"

#include <fstream>
#include <system_error>

namespace qm::engine {

namespace fs = std::filesystem;

fs::path resume_folder() { return data_path({"resume"}); }

std::optional<std::string> read_file_bytes(const fs::path& path, std::size_t max_bytes) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is checked before any read, so a missing or oversized file never causes an
  // allocation.
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // If the file shrank between the size check and the read, nothing is returned rather than a
  // short result.
  if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
  return bytes;
}

bool write_file_bytes(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // A folder that cannot be created makes the open below fail, and the function then returns
  // false.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ec);
      return false;
    }
  }
  // On rename failure the temporary file is removed and false is returned.
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

std::optional<std::string> load_resume_data(std::string_view info_hash) {
  const std::string hash = normalize_info_hash(info_hash);
  if (hash.empty()) return std::nullopt;
  // Resume data of a huge torrent stays well below this.
  constexpr std::size_t max_resume_bytes = 64u * 1024u * 1024u;
  return read_file_bytes(resume_folder() / (hash + ".fastresume"), max_resume_bytes);
}

bool store_resume_data(std::string_view info_hash, std::string_view bytes) {
  const std::string hash = normalize_info_hash(info_hash);
  if (hash.empty()) return false;
  return write_file_bytes(resume_folder() / (hash + ".fastresume"), bytes);
}

bool remove_resume_data(std::string_view info_hash) {
  const std::string hash = normalize_info_hash(info_hash);
  // A hash that normalizes to nothing has no file, so there is nothing left to remove and the call
  // reports success.
  if (hash.empty()) return true;
  std::error_code ec;
  fs::remove(resume_folder() / (hash + ".fastresume"), ec);
  // A missing file is not an error for fs::remove, so this returns false only when a removal was
  // attempted and failed.
  return !ec;
}

}  // namespace qm::engine
