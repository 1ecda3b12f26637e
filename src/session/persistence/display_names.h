#pragma once
// The name a row shows: the user's own name for the torrent, else the
// engine's, else (while the engine has only "loading metadata") the name in
// the stored .torrent file or the magnet link's `dn`, else the file's name.
// What had to be read from disk is cached until the entry changes.
#include <string>
#include <unordered_map>

namespace qm {

class EngineSource;
class SessionEntries;
class SessionStore;

inline constexpr const char* LOADING_METADATA_NAME = "(loading metadata)";

class DisplayNameResolver final {
 public:
  DisplayNameResolver(const SessionEntries& entries, SessionStore& store, const EngineSource& engines);

  [[nodiscard]] std::string resolve(const std::string& status_name, const std::string& info_hash);
  void forget(const std::string& info_hash) { cache_.erase(info_hash); }
  void clear() { cache_.clear(); }
  [[nodiscard]] std::unordered_map<std::string, std::string>& cache() { return cache_; }

 private:
  const SessionEntries& entries_;
  SessionStore& store_;
  const EngineSource& engines_;
  std::unordered_map<std::string, std::string> cache_;
};

}  // namespace qm
