/*
 * Resolves the name a row shows from a fixed order of sources. A custom name and a usable engine
 * name are returned without touching the cache. Only the fallback path is cached under the hash,
 * and it stays until forget() or clear().
 */
#include "session/persistence/display_names.h"

#include "session/engine_source.h"
#include "session/persistence/session_entries.h"
#include "session/persistence/session_entry.h"
#include "session/persistence/stored_files.h"
#include "utils/portable_paths.h"
#include "utils/session_store.h"
#include "utils/text.h"

#include <exception>
#include <string_view>

namespace qm {

DisplayNameResolver::DisplayNameResolver(const SessionEntries& entries, SessionStore& store,
                                         const EngineSource& engines)
    : entries_(entries), store_(store), engines_(engines) {}

std::string DisplayNameResolver::resolve(const std::string& status_name, const std::string& info_hash) {
  const Json* entry = entries_.find(info_hash);
  if (entry != nullptr) {
    const std::string custom = trim(entry_text(*entry, "custom_name"));
    if (!custom.empty()) return custom;
  }
  const std::string engine_name = trim(status_name);
  // An engine name containing "loading metadata" in any ASCII case is treated as a placeholder,
  // not a name.
  if (!engine_name.empty() && to_lower_ascii(engine_name).find("loading metadata") == std::string::npos) {
    return engine_name;
  }
  // A cached fallback is returned without reading the entry or the disk again.
  if (const auto cached = cache_.find(info_hash); cached != cache_.end()) return cached->second;

  std::string resolved;
  if (entry != nullptr) {
    const std::string type = entry_text(*entry, "type");
    const std::string path = entry_text(*entry, "path");
    if (type == ENTRY_TYPE_TORRENT) {
      try {
        // The entry's own path is used when it is a stored file, else the store's path for the
        // hash. A throw is logged, and resolution falls through to the file-name fallback.
        const std::string file = is_stored_file(path) ? path : store_.torrent_path_for(info_hash);
        if (is_stored_file(file)) {
          if (const auto metadata = engines_.engine().inspect_torrent_file(file)) resolved = trim(metadata->name);
        }
      } catch (const std::exception& e) {
        log_entry_failure("Could not read the name of", info_hash, e.what());
      }
    } else if (type == ENTRY_TYPE_MAGNET) {
      resolved = trim(magnet_display_name(path));
    }
    if (resolved.empty() && is_stored_file(path)) {
      resolved = path_text(path_from_text(path).filename());
      // ".torrent" is stripped in any case only from longer names: "Show.TORRENT" becomes "Show",
      // while a name that is exactly ".torrent" is kept.
      if (resolved.size() > 8 && equals_ci(std::string_view(resolved).substr(resolved.size() - 8), ".torrent")) {
        resolved.resize(resolved.size() - 8);
      }
    }
  }
  // The last resorts are the engine's placeholder and then LOADING_METADATA_NAME. Even these are
  // cached, so the answer stays the same until forget() is called.
  if (resolved.empty()) resolved = engine_name;
  if (resolved.empty()) resolved = LOADING_METADATA_NAME;
  cache_[info_hash] = resolved;
  return resolved;
}

}  // namespace qm
