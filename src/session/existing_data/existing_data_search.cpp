/*
 * Finds data already on disk for a torrent's files. find_existing_data normalizes the base folder
 * and hands it to a Search, which tries layouts in a fixed order: with or without the info name,
 * with the root stripped, the base as the root, a similarly named root, a flat subfolder, and a
 * lone file. Each layout first places every non-pad file and checks it with lstat, then confirms
 * the placement with a piece-hash sample when a layout is known. A match through a differently
 * spelled root leaves a SeedMatchHint under the torrent file's key, which each Search erases at
 * its start.
 */
#include "session/existing_data/existing_data_search.h"

#include "core/engine/metadata_security.h"
#include "session/existing_data/piece_check.h"
#include "session/locations/save_paths.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QString>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace qm {

namespace {

namespace fs = std::filesystem;

std::string lower(const std::string& text) { return u8(qs(text).toLower()); }

// White-space runs collapsed to one blank, trimmed, lower case.
std::string normal_name(const std::string& text) { return lower(u8(qs(text).simplified())); }

// The length is measured with QString, so non-ASCII names are not counted in UTF-8 bytes.
std::size_t char_count(const std::string& text) { return static_cast<std::size_t>(qs(text).size()); }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// Backslashes become slashes, and leading and trailing slashes are cut. For example, "\dir\a.txt/"
// gives "dir/a.txt", and a path made only of slashes gives an empty string.
std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  const auto first = path.find_first_not_of('/');
  if (first == std::string::npos) return {};
  return path.substr(first, path.find_last_not_of('/') - first + 1);
}

// There is always at least one segment. An empty path gives one empty segment, and "a//b" gives
// "a", "" and "b".
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_pad_file(const TorrentFileEntry& file) {
  const std::vector<std::string> parts = segments(slashed(file.path));
  // A file is a pad file when its first segment is .pad, or when its second segment is .pad and a
  // further segment follows.
  return (!parts.empty() && parts[0] == ".pad") || (parts.size() > 2 && parts[1] == ".pad");
}

// Why a file cannot be taken as existing data; empty when it can.
std::string seed_file_problem(const fs::path& path, std::int64_t expected_size) {
  // lstat is used, not stat, so a link is examined as itself and is not followed.
  struct stat link_status {};
  const std::string native = path.string();
  // A missing file or a missing parent folder is reported as "missing". Any other error carries
  // its errno.
  if (::lstat(native.c_str(), &link_status) != 0) return errno == ENOENT || errno == ENOTDIR ? "missing" : "stat_error:" + std::to_string(errno);
  // Symbolic links, folders, other non-regular files and files with more than one hard link are
  // each refused with their own reason text.
  if (S_ISLNK(link_status.st_mode)) return "symlink";
  if (S_ISDIR(link_status.st_mode)) return "is_dir";
  if (!S_ISREG(link_status.st_mode)) return "unsafe_existing_seed_file";
  if (link_status.st_nlink > 1) return "hardlink nlink=" + std::to_string(link_status.st_nlink);
  // An expected size of 0 or less skips the size test, as in is_safe_existing_seed_file.
  if (expected_size > 0 && link_status.st_size != expected_size) return "size_mismatch";
  return {};
}

// At most 12 lines per search.
class Diagnostics {
 public:
  explicit Diagnostics(const std::string& torrent_path) {
    // Without a torrent path, lines carry only the bare prefix.
    if (!torrent_path.empty()) prefix_ += " [" + path_text(path_from_text(torrent_path).filename()) + "]";
  }
  void line(const std::string& text) {
    if (written_ >= SEED_DETECT_LOG_LINES) return;
    ++written_;
    log_line(prefix_ + " " + text);
  }

 private:
  std::string prefix_ = "SeedDetect";
  int written_ = 0;
};

class Search {
 public:
  Search(const TorrentInspection& metadata, const std::string& torrent_path, const ExistingDataOptions& options)
      : metadata_(metadata), options_(options), diag_(torrent_path) {
    name_ = trim(metadata.name);
    root_ = torrent_root_name(metadata.files);
    // A layout from the options is borrowed. Otherwise one is read from the torrent file only when
    // piece checks are wanted, and a failed read leaves layout_ null.
    if (options.piece_layout != nullptr) {
      layout_ = options.piece_layout;
    } else if (options.check_pieces || options.require_piece_confirmation) {
      own_layout_ = read_piece_layout(torrent_path);
      if (own_layout_) layout_ = &*own_layout_;
    }
    for (const TorrentFileEntry& file : metadata.files) {
      // metadata_.files still holds the pad files, and confirm compares its count with the
      // layout's.
      if (!is_pad_file(file)) files_.push_back(&file);
    }
    if (!torrent_path.empty() && options.hints != nullptr) {
      hint_key_ = SeedMatchHints::key_of(torrent_path);
      // The torrent's previous hint is erased, so afterwards the hints hold only what this search
      // finds.
      options.hints->erase(hint_key_);
    }
  }

  // The first match ends the search. The root modes need a common root folder, the flat subfolder
  // needs several files without one, and the single-file probes apply only to a torrent of one
  // file.
  std::optional<ExistingDataMatch> run(const std::string& base_text) {
    const fs::path base = path_from_text(base_text);
    diag_.line("start base=" + base_text + " candidates=" + std::to_string(is_folder(base) ? 1 : 0) +
               " files=" + std::to_string(files_.size()) + " name=" + name_ + " root=" + root_);
    // A base that is not a folder, or a torrent made only of pad files, never matches.
    if (!is_folder(base) || files_.empty()) return finish(std::nullopt);
    if (auto found = per_base(base, false, true, "strip_root=0 with_info_name=1")) return finish(found);
    if (!root_.empty()) {
      if (auto found = per_base(base, true, true, "strip_root=1 with_info_name=1")) return finish(found);
    }
    if (auto found = per_base(base, false, false, "strip_root=0 with_info_name=0")) return finish(found);
    if (!root_.empty()) {
      if (auto found = base_is_root(base)) return finish(found);
      if (auto found = similar_root(base)) return finish(found);
    }
    if (root_.empty() && files_.size() > 1) {
      if (auto found = flat_subfolder(base)) return finish(found);
    }
    if (metadata_.files.size() == 1) {
      if (auto found = single_file(base)) return finish(found);
    }
    return finish(std::nullopt);
  }

 private:
  using Placement = std::vector<std::pair<const TorrentFileEntry*, fs::path>>;

  std::optional<ExistingDataMatch> finish(std::optional<ExistingDataMatch> found) {
    if (found) {
      diag_.line("match mode=" + found->mode + " base=" + found->save_path +
                 " pieces=" + (found->piece_confirmed ? "confirmed" : "unchecked"));
    } else {
      diag_.line("no_match");
    }
    return found;
  }

  // The files of a mode, or nothing with the reason logged.
  std::optional<Placement> place(const fs::path& base, bool strip_root, bool with_name, const std::string& mode) {
    Placement placement;
    for (const TorrentFileEntry* file : files_) {
      std::string rel = slashed(file->path);
      // The root is stripped only from paths that have a further segment. For example, with root
      // and name "Show", file "Show/e1.mkv" and base /d, the three plain modes look at
      // /d/Show/Show/e1.mkv, /d/Show/e1.mkv and /d/Show/e1.mkv. The first unsafe path or file
      // problem rejects the whole mode.
      if (strip_root && !root_.empty()) {
        const std::vector<std::string> parts = segments(rel);
        if (parts.size() > 1 && parts[0] == root_) rel = rel.substr(root_.size() + 1);
      }
      if (!engine::is_safe_torrent_relative_path(rel)) {
        diag_.line("reject " + mode + " unsafe_path");
        return std::nullopt;
      }
      fs::path at = base;
      if (with_name && !name_.empty()) at /= path_from_text(name_);
      at /= path_from_text(rel);
      if (const std::string problem = seed_file_problem(at, file->size); !problem.empty()) {
        diag_.line("reject " + mode + " " + problem + " " + path_text(at));
        return std::nullopt;
      }
      placement.emplace_back(file, at);
    }
    return placement;
  }

  // The piece check on a placement; nothing when the data is refused.
  std::optional<ExistingDataMatch> confirm(const Placement& placement, const fs::path& save_path,
                                           const std::string& mode) {
    ExistingDataMatch match{lexical_path(path_text(save_path)), mode, false};
    // Without a layout, the placement is taken unchecked unless confirmation is required.
    if (layout_ == nullptr) {
      if (options_.require_piece_confirmation) {
        diag_.line("reject " + mode + " no_piece_hashes");
        return std::nullopt;
      }
      return match;
    }
    // Paths go in by each file's index in the layout, so pad files stay as empty strings. An index
    // out of range, or a file count different from the layout's, makes the sample unverifiable.
    std::vector<std::string> paths(layout_->files.size());
    bool fits = metadata_.files.size() == layout_->files.size();
    for (const auto& [file, at] : placement) {
      if (file->index < 0 || static_cast<std::size_t>(file->index) >= paths.size()) {
        fits = false;
        break;
      }
      paths[static_cast<std::size_t>(file->index)] = path_text(at);
    }
    const PieceVerdict verdict = fits ? verify_piece_sample(*layout_, paths) : PieceVerdict::unverifiable;
    if (verdict == PieceVerdict::confirmed) {
      match.piece_confirmed = true;
      return match;
    }
    // Refused hashes always reject. An unverifiable sample rejects only when confirmation is
    // required; otherwise the match stands unconfirmed.
    if (verdict == PieceVerdict::refused || options_.require_piece_confirmation) {
      diag_.line("reject " + mode + (verdict == PieceVerdict::refused ? " piece_hash_mismatch" : " unverifiable"));
      return std::nullopt;
    }
    return match;
  }

  std::optional<ExistingDataMatch> per_base(const fs::path& base, bool strip_root, bool with_name,
                                            const std::string& mode) {
    const std::optional<Placement> placement = place(base, strip_root, with_name, mode);
    if (!placement) return std::nullopt;
    return confirm(*placement, base, mode);
  }

  void hint(const std::string& kind, const std::string& similar, const fs::path& base) {
    // A hint is kept only when hints are wanted and the torrent has a path. The base is stored in
    // lexical form.
    if (options_.hints == nullptr || hint_key_.empty()) return;
    options_.hints->set(hint_key_, SeedMatchHint{kind, root_, similar, lexical_path(path_text(base))});
  }

  // The files lie directly in the base: the base may be the root folder itself.
  std::optional<ExistingDataMatch> base_is_root(const fs::path& base) {
    const std::string mode = "strip_root=1 with_info_name=0";
    const std::optional<Placement> placement = place(base, true, false, mode);
    if (!placement) return std::nullopt;
    fs::path result = base;
    const std::string own = path_text(base.filename());
    const fs::path parent = base.parent_path();
    const bool same_case = lower(own) == lower(root_);
    const bool same_normal = normal_name(own) == normal_name(root_);
    // When the base's own name equals the root ignoring case, or in normal form, the save path
    // becomes the base's parent, so that save path plus root leads back to these files. For
    // example, root "My Show" and base /d/my  show give /d.
    if ((same_case || same_normal) && !parent.empty() && parent != base) result = parent;
    std::optional<ExistingDataMatch> match = confirm(*placement, result, mode);
    // A hint is left only when the names differ beyond case, giving the caller the folder's local
    // name for the root.
    if (match && result != base && !same_case) hint("root_name_mismatch", own, parent);
    return match;
  }

  std::optional<ExistingDataMatch> similar_root(const fs::path& base) {
    for (const std::string& similar : find_similar_subdirs(path_text(base), root_)) {
      // A folder equal to the root ignoring case is skipped here. Candidates arrive ranked by
      // find_similar_subdirs.
      if (lower(similar) == lower(root_)) continue;
      Placement placement;
      int sampled = 0;
      bool all = true;
      for (const TorrentFileEntry* file : files_) {
        const std::string rel = slashed(file->path);
        const std::vector<std::string> parts = segments(rel);
        // Files outside the root folder are not placed. Every file inside it is placed under the
        // similar folder.
        if (parts.empty() || parts[0] != root_) continue;
        const fs::path at = parts.size() == 1 ? base / path_from_text(similar)
                                              : base / path_from_text(similar) / path_from_text(rel.substr(root_.size() + 1));
        if (!engine::is_safe_torrent_relative_path(rel)) {
          all = false;
          break;
        }
        placement.emplace_back(file, at);
        // Only the first SIMILAR_ROOT_SAMPLE_MAX files are checked on disk. The rest are placed
        // unchecked and left to the piece check.
        if (sampled >= SIMILAR_ROOT_SAMPLE_MAX) continue;
        ++sampled;
        if (!seed_file_problem(at, file->size).empty()) {
          all = false;
          break;
        }
      }
      // A folder with no sampled file, an unsafe path or a failing sample is passed over for the
      // next one.
      if (sampled == 0 || !all) {
        diag_.line("reject similar_root " + similar);
        continue;
      }
      // The save path is the base itself, and the hint carries the folder's real name.
      std::optional<ExistingDataMatch> match = confirm(placement, base, "similar_root");
      if (!match) continue;
      hint("similar_root", similar, base);
      return match;
    }
    return std::nullopt;
  }

  std::optional<ExistingDataMatch> flat_subfolder(const fs::path& base) {
    // Candidates are the folder named after the torrent, its closest similar name, then at most
    // FLAT_SUBFOLDER_SCAN_MAX entries of the base in listing order. Repeats by lower-cased lexical
    // path and non-folders are dropped, and each remaining candidate is tried as holding the files
    // directly.
    std::vector<fs::path> candidates;
    if (!name_.empty()) {
      candidates.push_back(base / path_from_text(name_));
      if (auto similar = find_similar_subdir(path_text(base), name_)) candidates.push_back(base / path_from_text(*similar));
    }
    std::error_code ec;
    int looked = 0;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end && looked < FLAT_SUBFOLDER_SCAN_MAX;
         it.increment(ec)) {
      ++looked;
      candidates.push_back(it->path());
    }
    std::set<std::string> seen;
    for (const fs::path& candidate : candidates) {
      if (!seen.insert(lower(lexical_path(path_text(candidate)))).second || !is_folder(candidate)) continue;
      const std::optional<Placement> placement = place(candidate, false, false, "flat_subfolder");
      if (!placement) continue;
      if (auto match = confirm(*placement, candidate, "flat_subfolder")) return match;
    }
    return std::nullopt;
  }

  std::optional<ExistingDataMatch> single_file(const fs::path& base) {
    const TorrentFileEntry& file = metadata_.files.front();
    const std::string rel = slashed(file.path);
    if (!engine::is_safe_torrent_relative_path(rel)) return std::nullopt;
    const fs::path relative = path_from_text(rel);
    const fs::path file_name = relative.filename();
    fs::path folder = relative.parent_path();
    if (path_text(folder) == ".") folder.clear();
    // Probes come in order: the full relative path, the bare file name, the file under its own
    // folder, and both again under a folder of the torrent's name. The first probe that passes
    // both the file checks and the piece check wins, and it always reports the base as the save
    // path.
    std::vector<fs::path> probes = {base / relative, base / file_name};
    if (!folder.empty()) probes.push_back(base / folder / file_name);
    if (!name_.empty()) {
      probes.push_back(base / path_from_text(name_) / file_name);
      if (!folder.empty()) probes.push_back(base / path_from_text(name_) / folder / file_name);
    }
    for (const fs::path& probe : probes) {
      if (!seed_file_problem(probe, file.size).empty()) continue;
      if (auto match = confirm({{&file, probe}}, base, "single_file")) return match;
    }
    return std::nullopt;
  }

  const TorrentInspection& metadata_;
  const ExistingDataOptions& options_;
  Diagnostics diag_;
  std::string name_;
  std::string root_;
  std::string hint_key_;
  std::optional<PieceLayout> own_layout_;
  const PieceLayout* layout_ = nullptr;
  std::vector<const TorrentFileEntry*> files_;
};

}  // namespace

std::string SeedMatchHints::key_of(const std::string& torrent_path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path_from_text(trim(torrent_path)), ec);
  // The key is absolute, lexical and lower-cased, so different spellings of one torrent file share
  // a key. When absolute fails, the trimmed path is used as given.
  return lower(lexical_path(path_text(ec ? path_from_text(trim(torrent_path)) : absolute)));
}

const SeedMatchHint* SeedMatchHints::find(const std::string& key) const {
  const auto it = hints_.find(key);
  return it == hints_.end() ? nullptr : &it->second;
}

bool is_safe_existing_seed_file(const std::string& path) {
  if (trim(path).empty()) return false;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path_from_text(path), ec);
  // The size is not checked. A blank path, or one that absolute() cannot resolve, is refused.
  return !ec && seed_file_problem(absolute, 0).empty();
}

// The root is the first segment shared by every file. Any empty first segment or any difference
// gives an empty root, and so does an empty list. A lone file "a.txt" makes "a.txt" the root.
std::string torrent_root_name(const std::vector<TorrentFileEntry>& files) {
  std::optional<std::string> root;
  for (const TorrentFileEntry& file : files) {
    const std::string rel = slashed(file.path);
    const std::string first = segments(rel).front();
    if (first.empty()) return {};
    if (!root) {
      root = first;
    } else if (*root != first) {
      return {};
    }
  }
  return root.value_or(std::string());
}

std::vector<std::string> find_similar_subdirs(const std::string& base_text, const std::string& expected_text) {
  const std::string base = trim(base_text);
  std::string expected = trim(expected_text);
  while (!expected.empty() && (expected.front() == '/' || expected.front() == '\\')) expected.erase(0, 1);
  while (!expected.empty() && (expected.back() == '/' || expected.back() == '\\')) expected.pop_back();
  // A blank base or name finds nothing. An existing folder with the exact name is returned alone,
  // before any listing.
  if (base.empty() || expected.empty()) return {};
  if (is_folder(path_from_text(base) / path_from_text(expected))) return {expected};

  std::vector<std::string> folders;
  std::error_code ec;
  // Only the folder names of the base are compared, and a listing error ends the listing.
  for (fs::directory_iterator it(path_from_text(base), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !type_ec) folders.push_back(path_text(it->path().filename()));
  }
  if (folders.empty()) return {};
  const std::string want_lower = lower(expected);
  const std::string want_normal = normal_name(expected);
  using Test = bool (*)(const std::string&, const std::string&);
  const Test tests[] = {
      [](const std::string& have, const std::string& want) { return have == want; },
      [](const std::string& have, const std::string& want) { return have.starts_with(want); },
      [](const std::string& have, const std::string& want) { return want.starts_with(have); },
      [](const std::string& have, const std::string& want) {
        return have.find(want) != std::string::npos || want.find(have) != std::string::npos;
      },
  };
  // (a) and (b): equal in lower case, then in normal form; (c)-(e) on the
  // lower-case forms; (f)-(h) on the normal forms.
  std::vector<std::pair<Test, bool>> rules = {{tests[0], false}, {tests[0], true}, {tests[1], false},
                                              {tests[2], false}, {tests[3], false}, {tests[1], true},
                                              {tests[2], true},  {tests[3], true}};
  std::vector<std::string> found;
  // Rules run from strictest to loosest and stop at the first rule that matches anything. For
  // example, wanting "show" with folders "Show" and "Show S01", rule (a) returns only "Show".
  for (const auto& [test, normal] : rules) {
    for (const std::string& folder : folders) {
      const std::string have = normal ? normal_name(folder) : lower(folder);
      // A folder whose compared form is empty never matches, so the containment tests cannot match
      // it against everything.
      if (!have.empty() && test(have, normal ? want_normal : want_lower)) found.push_back(folder);
    }
    if (!found.empty()) break;
  }
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& name : found) {
    // Repeats that differ only in case are dropped, and the first one found is kept.
    if (seen.insert(lower(name)).second) unique.push_back(name);
  }
  const std::size_t want_length = char_count(expected);
  // Sorted by how far each length is from the wanted length, then shorter first, then by
  // lower-cased name. The sort is stable. For example, wanting "show" (4), "shows" (distance 1)
  // comes before "show season" (distance 7).
  std::stable_sort(unique.begin(), unique.end(), [&](const std::string& a, const std::string& b) {
    const auto distance = [&](const std::string& s) {
      const std::size_t n = char_count(s);
      return n > want_length ? n - want_length : want_length - n;
    };
    return std::make_tuple(distance(a), char_count(a), lower(a)) < std::make_tuple(distance(b), char_count(b), lower(b));
  });
  return unique;
}

std::optional<std::string> find_similar_subdir(const std::string& base, const std::string& expected) {
  std::vector<std::string> names = find_similar_subdirs(base, expected);
  if (names.empty()) return std::nullopt;
  return names.front();
}

std::optional<ExistingDataMatch> find_existing_data(const TorrentInspection& metadata,
                                                    const std::string& preferred_save_path,
                                                    const std::string& torrent_path,
                                                    const ExistingDataOptions& options) {
  if (metadata.files.empty()) return std::nullopt;
  try {
    Search search(metadata, torrent_path, options);
    // A blank preferred path falls back to the configured save path.
    const std::string wanted = trim(preferred_save_path).empty() ? options.configured_save_path : preferred_save_path;
    std::string base = normalize_save_path(wanted);
    std::error_code ec;
    // A path that names a file is searched from its folder.
    if (fs::is_regular_file(path_from_text(base), ec)) base = path_text(path_from_text(base).parent_path());
    return search.run(base);
  } catch (const std::exception& e) {
    // Any exception, from the Search or from the file system, is logged and ends in no match.
    log_line(std::string("SeedDetect failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<std::string> find_existing_data_path(const TorrentInspection& metadata,
                                                   const std::string& preferred_save_path,
                                                   const std::string& torrent_path,
                                                   const ExistingDataOptions& options) {
  std::optional<ExistingDataMatch> match = find_existing_data(metadata, preferred_save_path, torrent_path, options);
  if (!match) return std::nullopt;
  return match->save_path;
}

}  // namespace qm
