/*
 * Decides whether a complete torrent's wanted files are gone by calling stat on candidate paths
 * under its save folder. Each verdict is cached per torrent together with the engine's file list.
 * Path helpers build the candidates: the path under the save folder, the same without its first
 * folder, and the same under a similar folder. _check_files_missing answers from the cache while a
 * verdict is not due; otherwise it tests each wanted file, stops at the first absent one, and
 * records the verdict in the cache and in runtime_._missing_files.
 */
#include "session/missing/missing_probe.h"

#include "session/capacity/load_profile.h"
#include "session/existing_data/existing_data_search.h"
#include "session/locations/save_paths.h"
#include "session/persistence/session_entry.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "session/list/torrent_presentation.h"
#include "utils/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace qm {

namespace {

namespace fs = std::filesystem;

// The path's segments with both kinds of separator, empty ones dropped.
std::vector<std::string> segments_of(const std::string& relative) {
  // Example: "a\\b//c" gives {"a", "b", "c"}.
  std::vector<std::string> out;
  std::string current;
  for (const char c : relative) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::string joined(const std::string& base, const std::vector<std::string>& parts, std::size_t from) {
  // Parts before index `from` are skipped; from 1 drops the first folder.
  fs::path out = path_from_text(base);
  for (std::size_t i = from; i < parts.size(); ++i) out /= path_from_text(parts[i]);
  return path_text(out);
}

// A path with a drive letter stays as it is; leading separators are dropped
// before this test, so a path is otherwise always below the save folder.
bool absolute_text(const std::string& path) {
  // Only the "X:/" or "X:\\" form counts; "C:x" and "/x" do not.
  return path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

}  // namespace

double missing_scan_interval(double file_check_interval_sec, double adaptive_interval_sec) {
  // Example: configured 30 s and adaptive 90 s give 90 s; 5 s and 5 s give 10 s.
  return std::max({file_check_interval_sec, adaptive_interval_sec, MISSING_SCAN_MIN_SEC});
}

double adaptive_missing_scan_sec(std::size_t torrents) { return _adaptive_profile_for_count(torrents).missing_scan_sec; }

std::vector<std::string> missing_probe_candidates(const std::string& save_path, const std::string& relative,
                                                  const std::string& similar_first) {
  if (absolute_text(relative)) return {relative};
  const std::vector<std::string> parts = segments_of(relative);
  // A path made only of separators yields no candidates.
  if (parts.empty()) return {};
  std::vector<std::string> out{joined(save_path, parts, 0)};
  // Example: save "/d", path "T/a.bin", similar "T (1)" give "/d/T/a.bin", "/d/a.bin" and "/d/T
  // (1)/a.bin". A single-segment path gets only the first candidate.
  if (parts.size() > 1) {
    out.push_back(joined(save_path, parts, 1));
    if (!similar_first.empty() && fold_case(similar_first) != fold_case(parts.front())) {
      out.push_back(joined(path_text(path_from_text(save_path) / path_from_text(similar_first)), parts, 1));
    }
  }
  return out;
}

bool MissingFileProbe::exists(const std::string& path) {
  // Every stat call is counted, whether the path exists or not.
  ++looks_;
  struct stat file_stat {};
  return ::stat(path.c_str(), &file_stat) == 0;
}

std::string MissingFileProbe::save_folder(const TorrentStatus& status) const {
  std::string folder;
  // The session entry's save_path wins; the engine is asked only when that is blank.
  if (const Json* entry = runtime_.session_entry(status.info_hash)) folder = entry_text(*entry, "save_path");
  if (trim(folder).empty()) {
    if (const auto asked = engines_.engine().get_torrent_save_path(status.info_hash)) folder = *asked;
  }
  if (trim(folder).empty()) return {};
  folder = lexical_path(folder);
  std::error_code ec;
  // A save path that names a regular file stands for its parent folder.
  if (fs::is_regular_file(path_from_text(folder), ec)) folder = path_text(path_from_text(folder).parent_path());
  return folder;
}

bool MissingFileProbe::due(const std::string& info_hash, double now) const {
  const auto it = _missing_cache.find(info_hash);
  // Due when there is no verdict, when it is at least one interval old, or when the clock went
  // back past its time.
  return it == _missing_cache.end() || now - it->second.ts >= scan_interval_ || now < it->second.ts;
}

void MissingFileProbe::expire(const std::string& info_hash) {
  // A time far in the past makes due() true. Without a cached entry nothing changes, since due()
  // is already true.
  if (const auto it = _missing_cache.find(info_hash); it != _missing_cache.end()) it->second.ts = -1e18;
}

void MissingFileProbe::forget(const std::string& info_hash) {
  _missing_cache.erase(info_hash);
  runtime_._missing_files.erase(info_hash);
}

bool MissingFileProbe::_check_files_missing(const TorrentStatus& status, double now) {
  const std::string& h = status.info_hash;
  if (status.progress < 1.0) {
    // An incomplete torrent leaves the missing set and no verdict is cached for it.
    runtime_._missing_files.erase(h);
    return false;
  }
  const auto cached = _missing_cache.find(h);
  // A fresh verdict answers without touching the engine or the disk.
  if (cached != _missing_cache.end() && !due(h, now)) return cached->second.missing;

  MissingProbeEntry entry;
  entry.ts = now;
  bool missing = false;
  try {
    if (cached != _missing_cache.end() && !cached->second.files.empty()) {
      // The cached list is moved into the new entry, which replaces the cached one at the end. An
      // empty cached list makes the engine be asked again.
      entry.files = std::move(cached->second.files);
    } else {
      entry.files = engines_.engine().get_files(h);
    }
    const bool any_wanted =
        std::any_of(entry.files.begin(), entry.files.end(), [](const FileRecord& f) { return f.priority > 0; });
    // With no wanted file, or no known save folder, the loop is skipped and the verdict is
    // "present".
    const std::string folder = any_wanted ? save_folder(status) : std::string();
    if (!folder.empty()) {
      // The similar-folder lookup lists the save folder: done once per probe, and only when needed.
      std::optional<std::string> similar;
      bool similar_asked = false;
      for (const FileRecord& file : entry.files) {
        if (file.priority <= 0) continue;
        std::vector<std::string> candidates = missing_probe_candidates(folder, file.path, {});
        bool present = false;
        for (const std::string& candidate : candidates) {
          if (exists(candidate)) {
            present = true;
            break;
          }
        }
        if (!present) {
          const std::vector<std::string> parts = segments_of(file.path);
          if (parts.size() > 1 && !absolute_text(file.path)) {
            if (!similar_asked) {
              similar_asked = true;
              // The folder listing runs lazily, at most once per probe, shared by every absent
              // file.
              similar = find_similar_subdir(folder, parts.front());
            }
            if (similar && fold_case(*similar) != fold_case(parts.front())) {
              const std::vector<std::string> more = missing_probe_candidates(folder, file.path, *similar);
              // The first two candidates have already failed, so only the last one, under the
              // similar folder, is checked; it exists only when more has three entries.
              present = more.size() > 2 && exists(more.back());
            }
          }
        }
        if (!present) {
          missing = true;
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    // An engine failure never makes a torrent missing.
    log_line(std::string("Missing-file probe failed for ") + h + ": " + e.what());
    missing = false;
  }
  entry.missing = missing;
  // The verdict is cached even after an engine failure, so that torrent is not probed again until
  // it is due.
  _missing_cache[h] = std::move(entry);
  if (missing) {
    runtime_._missing_files.insert(h);
  } else {
    runtime_._missing_files.erase(h);
  }
  return missing;
}

}  // namespace qm
