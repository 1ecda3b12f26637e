/*
 * Runs the two interactive add paths, for .torrent files and for magnet links, between the engine,
 * the add dialog and the session store. A file is inspected, security-checked, checked for
 * duplicates and against the cap before the dialog opens. Once the dialog is accepted, the flow
 * picks a save folder, preferring existing data found on disk, adds the torrent with the chosen
 * file priorities, renames its root, and starts or holds it. A magnet is added at once in upload
 * mode while a timer polls the engine for metadata to fill the dialog; cancelling removes it.
 * Delayed renames and rechecks run on single-shot timers owned by this object.
 */
#include "session/add/add_flows.h"

#include "core/engine/content_rename.h"
#include "core/engine_interface.h"
#include "session/add/file_tree_model.h"
#include "session/capacity/torrent_cap.h"
#include "session/engine_error_text.h"
#include "session/engine_host.h"
#include "session/existing_data/duplicate_torrents.h"
#include "session/existing_data/metadata_checks.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/locations/save_paths.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/magnet_link.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/format.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace qm {

namespace fs = std::filesystem;

namespace {

// Copies the tracker URLs into a JSON array in their order, for the session record.
Json tracker_list(const std::vector<std::string>& trackers) {
  Json list = Json::array();
  for (const std::string& tracker : trackers) list.push_back(tracker);
  return list;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  // Errors go into ec, so an unreadable path reads as not a folder.
  return !path.empty() && fs::is_directory(path_from_text(path), ec);
}

void create_folder(const std::string& path) {
  std::error_code ec;
  // Creation errors are ignored and an empty path creates nothing; callers go on with the path
  // either way.
  if (!path.empty()) fs::create_directories(path_from_text(path), ec);
}

// White-space runs as one blank, trimmed, lower-cased.
std::string name_key(const std::string& name) {
  std::string out;
  bool blank = false;
  for (const char c : trim(name)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    // A blank is written only between kept characters, so " My \t Film " becomes "my film".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return to_lower_ascii(out);
}

std::vector<TorrentFileEntry> entries_of(const std::vector<FileRecord>& records) {
  std::vector<TorrentFileEntry> files;
  files.reserve(records.size());
  for (const FileRecord& record : records) files.push_back({record.index, record.path, record.size});
  return files;
}

std::string format_size(std::int64_t bytes) {
  // Negative sizes are shown as zero.
  return format_bytes(static_cast<double>(std::max<std::int64_t>(0, bytes)));
}

}  // namespace

// OK is refused while no file is chosen or the folder cannot take the torrent.
class AddTorrentFlows::AcceptCheck final : public AddAcceptCheck {
 public:
  AcceptCheck(const AddTorrentFlows& flows) : flows_(flows) {}

  std::optional<std::string> refusal(const AddChoices& choices, const FileTreeModel& files) override {
    // A torrent without files passes this check; only a tree that has files with none ticked is
    // refused.
    if (files.file_count() > 0 && files.checked_file_count() == 0) {
      return flows_.text("add_select_files_required");
    }
    std::string chosen = trim(choices.save_path);
    // An empty entry means the configured default folder, as base_save_path also reads it.
    if (chosen.empty()) chosen = flows_.locations_.save_path();
    std::error_code ec;
    // A path naming an existing file is taken as that file's folder.
    if (fs::is_regular_file(path_from_text(chosen), ec)) chosen = path_text(path_from_text(chosen).parent_path());
    // A ".." is told as such before normalising could fold it away.
    const std::string folder = path_from_text(chosen).is_absolute() ? chosen : normalize_save_path(chosen);
    // check_save_folder gives a text key and the path to show; the key goes straight to
    // translation.
    if (const std::optional<SaveFolderProblem> problem = check_save_folder(folder)) {
      return flows_.text(problem->key.c_str(), {{"path", problem->path}});
    }
    return std::nullopt;
  }

 private:
  const AddTorrentFlows& flows_;
};

AddTorrentFlows::AddTorrentFlows(Json& config, ListRuntimeState& runtime, EngineHost& engines,
                                 SessionPersistence* session, SaveLocations& locations, OpenTargetHost& host,
                                 TorrentOpener& opener, AddDialogFactory& dialogs, QObject* parent)
    : QObject(parent),
      config_(config),
      runtime_(runtime),
      engines_(engines),
      session_(session),
      locations_(locations),
      host_(host),
      opener_(opener),
      dialogs_(dialogs),
      judge_(std::make_unique<SourceTrustJudge>()) {
  // Without a session store there is no duplicate handling: duplicates_ stays null and the checks
  // below skip it.
  if (session_ != nullptr) duplicates_ = std::make_unique<DuplicateTorrents>(runtime_, engines_, *session_, host_);
}

AddTorrentFlows::~AddTorrentFlows() = default;

void AddTorrentFlows::set_trust_judge(std::unique_ptr<SourceTrustJudge> judge) {
  // A null judge is ignored, so judge_ is never null.
  if (judge) judge_ = std::move(judge);
}

std::string AddTorrentFlows::language() const { return get_language(config_); }

std::string AddTorrentFlows::text(const char* key, const TextArgs& args) const { return t_in(language(), key, args); }

std::string AddTorrentFlows::base_save_path(const std::string& chosen) {
  // Resolves the folder the user typed into the base folder for the add: empty means the default,
  // and an existing file means its folder. The result is normalised, created on disk and
  // remembered as the last save path, so this runs only once the add goes ahead.
  std::string path = trim(chosen).empty() ? locations_.save_path() : trim(chosen);
  std::error_code ec;
  if (fs::is_regular_file(path_from_text(path), ec)) path = path_text(path_from_text(path).parent_path());
  path = normalize_save_path(path);
  create_folder(path);
  locations_.remember_last_save_path(path);
  return path;
}

void AddTorrentFlows::remember_custom_name(const std::string& info_hash, const std::string& name) {
  const auto it = runtime_._session_entries.find(info_hash);
  // Only torrents with an object entry in the session take a name; blank names are ignored, and
  // the stored name is trimmed.
  if (it == runtime_._session_entries.end() || !it->second.is_object() || trim(name).empty()) return;
  it->second["custom_name"] = trim(name);
  if (session_ != nullptr) session_->_schedule_session_save();
}

void AddTorrentFlows::start_or_hold(const std::string& info_hash, bool start_after) {
  if (info_hash.empty()) return;
  if (!start_after) {
    (void)engines_.request([&](EngineInterface& engine) { engine.pause_torrent(info_hash); });
    runtime_.holds.pause(info_hash);
  } else {
    // A torrent whose root rename is still to be retried starts once that is settled.
    if (const auto open = seed_renames_open_.find(info_hash); open != seed_renames_open_.end()) {
      // The flag tells the last rename retry to resume the torrent if it gives up.
      open->second = true;
    } else {
      (void)engines_.request([&](EngineInterface& engine) { engine.resume_torrent(info_hash); });
    }
    runtime_.holds.clear_user_holds(info_hash);
  }
  if (session_ != nullptr) session_->_update_session_state(info_hash);
}

std::vector<int> AddTorrentFlows::priorities_by_index(const std::vector<int>& order,
                                                      const std::vector<int>& priorities) {
  // Lists of different sizes cannot be paired, so the list is returned as given.
  if (order.size() != priorities.size()) return priorities;
  int highest = -1;
  for (const int index : order) highest = std::max(highest, index);
  // Indexes that are not a plain numbering fall back to the list's order.
  if (highest < 0 || static_cast<std::size_t>(highest) >= order.size() * 2 + 16) return priorities;
  // Gaps default to 1 (wanted): order {2,0} with priorities {0,1} gives {1,1,0}.
  std::vector<int> by_index(static_cast<std::size_t>(highest) + 1, 1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] >= 0) by_index[static_cast<std::size_t>(order[i])] = priorities[i];
  }
  return by_index;
}

// --- .torrent files ---------------------------------------------------------------------

void AddTorrentFlows::_prompt_add_torrent(const std::string& path) {
  // Adds one .torrent file through the dialog. Unreadable files skip the dialog, unsafe ones only
  // show it blocked, and duplicates or a full cap end the flow before it opens. After OK, any
  // exception from the add steps is logged and shown as a localised critical error.
  const std::string source = trim(path);
  if (source.empty()) return;
  host_.bring_to_front();
  std::optional<TorrentInspection> metadata;
  // request returns error text on failure; the metadata is then dropped even if the lambda had set
  // it.
  if (engines_.request([&](EngineInterface& engine) { metadata = engine.inspect_torrent_file(source); })) {
    metadata.reset();
  }
  // Without metadata the source is judged from an empty string.
  const SourceTrust trust = judge_->evaluate(metadata ? judge_->resolve_source(source, *metadata) : std::string());
  AddDialogSetup setup;
  setup.save_path = locations_.save_path();
  setup.title = text("add_dialog_title");
  setup.language = language();
  setup.create_subfolder_for_flat = locations_.flat_subfolder_enabled();
  AcceptCheck check(*this);
  const auto labels = [this](AddDialogView& view, const TorrentInspection& info) {
    view.set_labels(text("add_files_count", {{"count", std::to_string(info.num_files)}}),
                    text("add_total_size", {{"size", format_size(info.total_size)}}));
  };

  if (metadata) {
    const MetadataSecurity security = validate_torrent_metadata_security(*metadata, config_);
    // Unsafe metadata still opens the dialog, blocked, only to show why; its result is ignored and
    // nothing is added.
    if (!security.secure) {
      log_line("Add dialog: unsafe metadata refused: " + source);
      setup.metadata = *metadata;
      const std::unique_ptr<AddDialogView> view = dialogs_.create(setup);
      labels(*view, *metadata);
      view->set_source_notice(trust);
      view->set_security_blocked(security.reason, metadata->unsafe_paths, metadata->special_links);
      (void)view->run(check);
      return;
    }
    // A duplicate handled by DuplicateTorrents, or a cap that refuses one more torrent, ends the
    // flow before the dialog opens.
    if (duplicates_ && duplicates_->handle_duplicate_torrent(duplicate_candidate_of(*metadata))) return;
    if (TorrentCap* cap = opener_.torrent_cap(); cap != nullptr && !cap->_can_add_torrents(1, true)) return;
  } else {
    // The engine cannot read it: added as it is, without the dialog.
    (void)opener_._auto_add_torrent(source);
    return;
  }

  setup.metadata = *metadata;
  const std::unique_ptr<AddDialogView> view = dialogs_.create(setup);
  labels(*view, *metadata);
  view->set_source_notice(trust);
  view->_set_files(metadata->files);
  if (!view->run(check)) return;
  const AddChoices choices = view->choices();
  const std::vector<int> order = view->files().file_order();
  // Priorities are remapped from the tree's display order to file indexes.
  const std::vector<int> priorities = priorities_by_index(order, choices.priorities);
  std::string hash;
  try {
    locations_.set_flat_subfolder_enabled(choices.create_subfolder_for_flat);
    const std::string requested = sanitize_content_rename(choices.content_name);
    const std::string metadata_name = trim(metadata->name);
    // From here on the chosen folder exists on disk and is remembered, even if the add fails
    // later.
    const std::string base = base_save_path(choices.save_path);

    std::optional<std::string> found;
    try {
      ExistingDataOptions search;
      search.configured_save_path = locations_.save_path();
      search.hints = &hints_;
      // A search failure is logged and treated as no existing data.
      found = find_existing_data_path(*metadata, base, source, search);
    } catch (const std::exception& e) {
      log_line(std::string("Existing-data search failed: ") + e.what());
    }
    // hints_ is filled by the search through search.hints, so it is read only after the search
    // ran.
    const SeedMatchHint* found_hint = hints_.find(SeedMatchHints::key_of(source));
    const SeedMatchHint hint = found_hint != nullptr ? *found_hint : SeedMatchHint{};

    std::string add_path = found ? *found : base;
    bool flat_applied = false;
    // Found data is used where it lies; the flat-torrent subfolder, named after the requested or
    // the metadata name, applies only when nothing was found.
    if (!found) {
      const FlatSubfolder flat = resolve_flat_subfolder_save_path(
          add_path, metadata->files, requested.empty() ? metadata_name : requested, choices.create_subfolder_for_flat);
      add_path = flat.path;
      flat_applied = flat.applied;
    }
    create_folder(add_path);

    AddTorrentFileOptions add;
    add.save_path = add_path;
    // create_folder has just run, so a folder that could be created also counts as existing here.
    add.seed_if_exists = is_folder(add_path) || found.has_value();
    add.security_check_enabled =
        config_bool(config_, "security.block_unsafe_torrent_paths", TruthReading::security_switch);
    add.file_priorities = priorities;
    if (const auto failure =
            engines_.request([&](EngineInterface& engine) { hash = engine.add_torrent_file(source, add); })) {
      // Engine errors become exceptions and end at the catch below, which shows a localised
      // message.
      throw std::runtime_error(*failure);
    }
    if (TorrentCap* cap = opener_.torrent_cap(); cap != nullptr && !hash.empty() &&
                                                 !cap->_enforce_torrent_limit_for_added(hash, true)) {
      // When the cap refuses the new torrent the hash is cleared, and every later step that needs
      // it is skipped; start_or_hold also returns on an empty hash.
      hash.clear();
    }
    if (!hash.empty() && !priorities.empty()) {
      (void)engines_.request([&](EngineInterface& engine) { engine.set_file_priorities(hash, priorities); });
    }
    std::string auto_name;
    if (!hash.empty()) {
      // seed_root_rename may rename the root to an existing folder and reports that name in
      // auto_name.
      seed_root_rename(hash, hint, requested, metadata_name, found.has_value(), metadata->files, add_path,
                       auto_name);
      if (session_ != nullptr) session_->_remember_torrent(hash, source, "", add_path, tracker_list(metadata->trackers));
    }
    // The user's name is applied unless the flat subfolder already carries it or it equals the
    // automatic root name under name_key.
    if (!hash.empty() && !requested.empty() && !flat_applied &&
        !(!auto_name.empty() && name_key(requested) == name_key(auto_name))) {
      bool renamed = true;
      // A requested name equal to the metadata name under name_key needs no engine rename and
      // counts as done.
      if (name_key(requested) != name_key(metadata_name)) {
        renamed = false;
        (void)engines_.request(
            [&](EngineInterface& engine) { renamed = engine.rename_torrent_content(hash, requested); });
        if (!renamed) host_.warn_error(text("add_rename_failed"));
        // A late automatic attempt must not undo the user's own name.
        if (renamed) seed_renames_open_.erase(hash);
      }
      // The stored custom name prefers the automatic root name when one was applied.
      if (renamed) remember_custom_name(hash, auto_name.empty() ? requested : auto_name);
    } else if (!auto_name.empty()) {
      remember_custom_name(hash, auto_name);
    }
    start_or_hold(hash, choices.start_after);
    if (!hash.empty()) {
      if (session_ != nullptr) session_->_schedule_session_save();
      log_line("Torrent added: " + hash + " (file, dialog)");
      host_.torrent_added(hash);
    }
  } catch (const std::exception& e) {
    log_line(std::string("Torrent add failed: ") + e.what());
    // The engine's message is localised and wrapped for the critical-error dialog.
    host_.critical_error(engine_error_text(localize_torrent_add_error(e.what(), config_), language()));
  }
}

// Looks for an existing subfolder of add_path that holds this torrent's files under another root
// name. The root is the first segment of the first non-empty file path. Each candidate from
// find_similar_subdirs is tested on up to SIMILAR_ROOT_SAMPLE_MAX files under that root; each must
// pass is_safe_existing_seed_file and, when its size is positive, match the size on disk. The
// first candidate that passes every sampled file wins.
std::optional<std::string> probe_similar_root(const std::vector<TorrentFileEntry>& files, const std::string& add_path) {
  if (trim(add_path).empty()) return std::nullopt;
  const auto relative = [](const TorrentFileEntry& file) {
    std::string rel = file.path;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    const auto first = rel.find_first_not_of('/');
    if (first == std::string::npos) return std::string();
    // Backslashes become slashes and outer slashes are cut: "\Show\ep1.mkv\" gives "Show/ep1.mkv".
    return rel.substr(first, rel.find_last_not_of('/') - first + 1);
  };
  std::string root;
  for (const TorrentFileEntry& file : files) {
    const std::string rel = relative(file);
    if (rel.empty()) continue;
    // For a file without folders the root is the file name itself.
    root = rel.substr(0, rel.find('/'));
    break;
  }
  if (trim(root).empty()) return std::nullopt;
  const fs::path base = path_from_text(add_path);
  for (const std::string& candidate : find_similar_subdirs(add_path, root)) {
    // Only the root's own folder is skipped: on a case-sensitive disk a
    // name that differs in case or spacing alone is another folder.
    if (trim(candidate).empty() || candidate == root) continue;
    int looked = 0;
    bool all = true;
    for (const TorrentFileEntry& file : files) {
      if (looked >= SIMILAR_ROOT_SAMPLE_MAX) break;
      const std::string rel = relative(file);
      const std::size_t slash = rel.find('/');
      // Files outside the root are not sampled.
      if (rel.empty() || rel.substr(0, slash) != root) continue;
      ++looked;
      // A file that is the root itself, with no slash, maps to the candidate path.
      const fs::path at = slash == std::string::npos
                              ? base / path_from_text(candidate)
                              : base / path_from_text(candidate) / path_from_text(rel.substr(slash + 1));
      std::error_code ec;
      const std::string at_text = path_text(at);
      bool matches = is_safe_existing_seed_file(at_text);
      if (matches && file.size > 0) {
        const std::uintmax_t on_disk = fs::file_size(at, ec);
        // A size read error counts as a mismatch; zero-size files are checked only for presence.
        matches = !ec && on_disk == static_cast<std::uintmax_t>(file.size);
      }
      if (!matches) {
        all = false;
        break;
      }
    }
    // A candidate with no sampled file is not accepted.
    if (looked > 0 && all) return candidate;
  }
  return std::nullopt;
}

void AddTorrentFlows::after(std::chrono::milliseconds delay, const std::string& what, std::function<void()> work) {
  // Owned by the flows: it dies with them and never fires afterwards.
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(delay);
  connect(timer, &QTimer::timeout, this, [timer, what, work = std::move(work)] {
    // deleteLater frees the timer only after control returns to the event loop, so this lambda
    // finishes first.
    timer->deleteLater();
    try {
      work();
    } catch (const std::exception& e) {
      log_line(what + " failed: " + e.what());
    } catch (...) {
      log_line(what + " failed");
    }
  });
  timer->start();
}

void AddTorrentFlows::seed_root_rename(const std::string& info_hash, const SeedMatchHint& hint, const std::string& requested,
                                       const std::string& metadata_name, bool data_found,
                                       const std::vector<TorrentFileEntry>& files, const std::string& add_path,
                                       std::string& applied_name) {
  // Renames the new torrent's root to an existing folder holding its data. The root comes from the
  // search hint or else from probe_similar_root. Only the three similar-root kinds are acted on,
  // and a name the user changed wins unless data was found. A first attempt runs now; on failure
  // seed_renames_open_ gets an entry and one retry is scheduled per SEED_RENAME_RETRY_DELAYS
  // entry.
  std::string root = trim(hint.similar_root);
  std::string kind = to_lower_ascii(trim(hint.kind));
  if (root.empty() && !trim(add_path).empty()) {
    if (std::optional<std::string> similar = probe_similar_root(files, add_path)) {
      root = *similar;
      kind = "similar_root_fallback";
    }
  }
  // The user changed the name only if it differs from both the metadata name and the root under
  // name_key.
  const bool user_changed = !requested.empty() && name_key(requested) != name_key(metadata_name) &&
                            name_key(requested) != name_key(root);
  const bool prefer_existing = data_found && !root.empty();
  log_line("SeedDetect auto-rename check: hash=" + info_hash + " root=" + root + " kind=" + kind +
           " user_changed=" + (user_changed ? "1" : "0") + " prefer_existing=" + (prefer_existing ? "1" : "0"));
  if (root.empty()) return;
  if (kind != "similar_root" && kind != "root_name_mismatch" && kind != "similar_root_fallback") return;
  if (user_changed && !prefer_existing) return;
  // The engine cleans a new name (blank runs, some characters, end dots):
  // a folder whose name it cannot give the root stays out of reach, and the
  // torrent keeps its own root rather than one that leads nowhere.
  if (engine::clean_content_name(root) != root) {
    log_line("SeedDetect auto-rename root skipped: hash=" + info_hash + " root=" + root +
             " engine_name=" + engine::clean_content_name(root));
    return;
  }
  // A first-attempt success reports root through applied_name for the caller to store; retries
  // store the name themselves.
  if (seed_rename_attempt(info_hash, root, kind, "now", false)) {
    applied_name = root;
    return;
  }
  // false means no start asked yet; start_or_hold turns it to true.
  seed_renames_open_[info_hash] = false;
  for (const std::chrono::milliseconds delay : SEED_RENAME_RETRY_DELAYS) {
    const std::string attempt = "retry_" + std::to_string(delay.count()) + "ms";
    const bool last = delay == SEED_RENAME_RETRY_DELAYS.back();
    after(delay, "SeedDetect auto-rename root " + attempt, [this, info_hash, root, kind, attempt, last] {
      const auto open = seed_renames_open_.find(info_hash);
      // A missing entry, after a success, the user's own rename or the final attempt, makes the
      // remaining retries do nothing.
      if (open == seed_renames_open_.end()) return;
      const bool start = open->second;
      if (seed_rename_attempt(info_hash, root, kind, attempt, true)) {
        seed_renames_open_.erase(info_hash);
      } else if (last) {
        seed_renames_open_.erase(info_hash);
        // Given up: the torrent starts as the user asked, under its own root.
        if (start) (void)engines_.request([&](EngineInterface& engine) { engine.resume_torrent(info_hash); });
      }
    });
  }
}

bool AddTorrentFlows::seed_rename_attempt(const std::string& info_hash, const std::string& root,
                                          const std::string& kind, const std::string& attempt, bool remember) {
  // Pauses the torrent before renaming, in the same request; a successful rename is followed by
  // queued rechecks.
  bool renamed = false;
  const std::optional<std::string> failure = engines_.request([&](EngineInterface& engine) {
    engine.pause_torrent(info_hash);
    renamed = engine.rename_torrent_content(info_hash, root);
  });
  // A request error also leaves renamed false and is logged with its text.
  if (!renamed) {
    log_line("SeedDetect auto-rename root failed: hash=" + info_hash + " root=" + root + " attempt=" + attempt +
             (failure ? " error=" + *failure : std::string()));
    return false;
  }
  log_line("SeedDetect auto-rename root: hash=" + info_hash + " root=" + root + " kind=" + kind +
           " attempt=" + attempt);
  if (remember) remember_custom_name(info_hash, root);
  queue_seed_recheck(info_hash, kind, attempt);
  return true;
}

void AddTorrentFlows::queue_seed_recheck(const std::string& info_hash, const std::string& kind,
                                         const std::string& attempt) {
  // The data is checked where it lies under its own folder name.
  const auto recheck = [this, info_hash, kind, attempt](const std::string& when) {
    bool started = false;
    const std::optional<std::string> failure =
        engines_.request([&](EngineInterface& engine) { started = engine.force_recheck_torrent(info_hash); });
    log_line("SeedDetect recheck: hash=" + info_hash + " kind=" + kind + " rename=" + attempt + " at=" + when +
             " started=" + (started ? "1" : "0") + (failure ? " error=" + *failure : std::string()));
  };
  recheck("0ms");
  for (const std::chrono::milliseconds delay : SEED_RECHECK_DELAYS) {
    const std::string when = std::to_string(delay.count()) + "ms";
    // recheck is copied into each timer's lambda and captures this; the timers are children of
    // this object, so they cannot fire after it is gone.
    after(delay, "SeedDetect recheck", [recheck, when] { recheck(when); });
  }
}

// --- Magnet links -------------------------------------------------------------------------

bool AddTorrentFlows::refresh_magnet(AddDialogView& view, MagnetWait& wait, QTimer& timer) {
  // One poll of the magnet's metadata, run at once and on each timer tick; true means keep
  // polling. Name and size come from the status snapshot, files from the engine. Until files exist
  // only the name may be filled. When they first appear the metadata is security-checked once,
  // enabling OK or blocking the dialog and stopping the timer. The tree and labels are rebuilt
  // when the file count changes, and polling stops once the dialog's name is usable.
  const std::string waiting_name = text("add_magnet_waiting_name");
  std::string snapshot_name;
  std::int64_t snapshot_size = 0;
  std::vector<FileRecord> records;
  (void)engines_.request([&](EngineInterface& engine) {
    for (const TorrentStatus& status : engine.get_status_snapshot()) {
      if (status.info_hash != wait.info_hash) continue;
      snapshot_name = trim(status.name);
      snapshot_size = std::max<std::int64_t>(0, status.total_size);
      break;
    }
    records = engine.get_files(wait.info_hash);
  });
  std::vector<TorrentFileEntry> files = entries_of(records);
  // A snapshot name that is_usable_name rejects against the waiting text is dropped; with files
  // but no name, one is taken from the files.
  std::string resolved = is_usable_name(snapshot_name, waiting_name) ? snapshot_name : std::string();
  if (!files.empty() && resolved.empty()) resolved = name_from_files(files);
  // A name the user typed is never overwritten.
  if (!view.name_edited() && is_usable_name(resolved, waiting_name)) view.set_content_name(resolved);
  if (files.empty()) return true;

  if (!wait.security_checked) {
    wait.security_checked = true;
    std::optional<TorrentInspection> record;
    (void)engines_.request(
        [&](EngineInterface& engine) { record = engine.inspect_torrent_runtime_security(wait.info_hash); });
    // Gaps in the inspection are filled from the polled files and name, so the check always sees a
    // file list.
    TorrentInspection checked = record.value_or(TorrentInspection{});
    if (checked.files.empty()) checked.files = files;
    if (checked.name.empty()) checked.name = resolved;
    wait.security_metadata = checked;
    const MetadataSecurity security = validate_torrent_metadata_security(checked, config_);
    if (!security.secure) {
      log_line("Add dialog: magnet metadata refused: " + wait.info_hash);
      view.set_security_blocked(security.reason, checked.unsafe_paths, checked.special_links);
      timer.stop();
      return false;
    }
    wait.security_passed = true;
    view.set_ok_enabled(true);
  }
  // The tree is rebuilt on the first ready poll and whenever the file count changes, not on every
  // tick.
  const bool changed = !wait.ready || wait.files.size() != files.size();
  wait.ready = true;
  if (changed) {
    std::int64_t sum = 0;
    for (const TorrentFileEntry& file : files) sum += std::max<std::int64_t>(0, file.size);
    // The snapshot's size wins; otherwise the sum of the non-negative file sizes.
    wait.total_size = snapshot_size > 0 ? snapshot_size : sum;
    wait.files = std::move(files);
  }
  if (!wait.source_refreshed && wait.security_metadata) {
    // The metadata may name the site better than the link did.
    TorrentInspection named = *wait.security_metadata;
    if (named.name.empty()) named.name = resolved;
    const std::string found = judge_->infer_from_metadata(named);
    if (!found.empty() && to_lower_ascii(found) != wait.source_key) {
      wait.source_key = to_lower_ascii(found);
      view.set_source_notice(judge_->evaluate(found));
    }
  }
  // The source notice is refreshed at most once per wait.
  wait.source_refreshed = true;
  if (changed) {
    view._set_files(wait.files);
    view.set_labels(text("add_files_count", {{"count", std::to_string(wait.files.size())}}),
                    text("add_total_size", {{"size", format_size(wait.total_size)}}));
    view.set_waiting(false);
  }
  if (is_usable_name(view.choices().content_name, waiting_name)) {
    timer.stop();
    return false;
  }
  return true;
}

void AddTorrentFlows::_prompt_add_magnet(const std::string& magnet) {
  // Adds a magnet through the dialog, adding it to the engine before the dialog opens so metadata
  // can arrive while it shows. On cancel or a security block it is removed from engine and
  // session; on accept it is moved, given priorities, renamed, and started or held.
  const auto [valid, link] = validate_magnet_uri(magnet);
  if (!valid) {
    host_.warn_error(text("dialog_invalid_magnet"));
    return;
  }
  const MagnetSummary summary = inspect_magnet_uri(link, judge_->source_inference());
  if (duplicates_ && !summary.info_hash.empty() &&
      duplicates_->handle_duplicate_torrent({summary.info_hash, summary.trackers})) {
    return;
  }
  TorrentCap* cap = opener_.torrent_cap();
  if (cap != nullptr && !cap->_can_add_torrents(1, true)) return;
  host_.bring_to_front();
  // initial is the folder the magnet is first added under; the final folder is compared with it
  // after the dialog.
  const std::string initial = normalize_save_path(locations_.save_path());

  AddDialogSetup setup;
  setup.metadata.name = text("add_magnet_waiting_name");
  setup.save_path = locations_.save_path();
  setup.title = text("add_dialog_title");
  setup.language = language();
  setup.create_subfolder_for_flat = locations_.flat_subfolder_enabled();
  const std::unique_ptr<AddDialogView> view = dialogs_.create(setup);
  view->set_labels(text("add_files_magnet"), text("add_total_size_unknown"));
  view->set_source_notice(judge_->evaluate(summary.source_url));
  view->_set_files({}, text("add_files_magnet_placeholder"));
  view->set_waiting(true);

  std::string hash;
  AddMagnetOptions options;
  options.save_path = initial;
  options.info_hash_hint = summary.info_hash;
  if (const auto failure = engines_.request([&](EngineInterface& engine) { hash = engine.add_magnet(link, options); })) {
    log_line("Magnet add failed: " + *failure);
    host_.critical_error(engine_error_text(*failure, language()));
    return;
  }
  if (hash.empty()) {
    host_.critical_error(text("dialog_invalid_magnet"));
    return;
  }
  if (cap != nullptr && !cap->_enforce_torrent_limit_for_added(hash, true)) return;
  // Pending only while the dialog is open; erased whatever the outcome.
  runtime_._pending_add_info_hashes.insert(hash);
  (void)engines_.request([&](EngineInterface& engine) { (void)engine.set_upload_mode(hash, true); });
  if (session_ != nullptr) session_->_remember_torrent(hash, "", link, initial, tracker_list(summary.trackers));

  MagnetWait wait;
  wait.info_hash = hash;
  wait.source_key = to_lower_ascii(summary.source_url);
  QTimer timer;
  timer.setInterval(MAGNET_METADATA_POLL);
  AddDialogView* shown = view.get();
  // The slot refers to locals of this call; it fires only while view->run keeps the modal loop
  // inside this call, and the timer is stopped right after.
  connect(&timer, &QTimer::timeout, this, [&] { (void)refresh_magnet(*shown, wait, timer); });
  timer.start();
  (void)refresh_magnet(*view, wait, timer);

  AcceptCheck check(*this);
  // A security-blocked dialog counts as cancelled even when run returned true.
  const bool accepted = view->run(check) && !view->security_blocked();
  timer.stop();
  runtime_._pending_add_info_hashes.erase(hash);
  if (!accepted) {
    (void)engines_.request([&](EngineInterface& engine) {
      (void)engine.set_upload_mode(hash, false);
      engine.remove_torrent(hash, false);
    });
    if (session_ != nullptr) session_->_remove_session(hash);
    runtime_.holds.clear_user_holds(hash);
    log_line("Magnet add cancelled: " + hash);
    return;
  }

  const AddChoices choices = view->choices();
  try {
    locations_.set_flat_subfolder_enabled(choices.create_subfolder_for_flat);
    const std::string requested = sanitize_content_rename(choices.content_name);
    const std::string base = base_save_path(choices.save_path);
    const std::string waiting_name = text("add_magnet_waiting_name");
    const std::string folder_name = is_usable_name(requested, waiting_name)               ? requested
                                    : is_usable_name(choices.content_name, waiting_name) ? choices.content_name
                                                                                          : std::string();
    const FlatSubfolder flat =
        resolve_flat_subfolder_save_path(base, wait.files, folder_name, choices.create_subfolder_for_flat);
    create_folder(flat.path);
    // An empty flat path falls back to initial.
    std::string final_path = flat.path.empty() ? initial : flat.path;
    if (!same_folder(final_path, initial)) {
      bool moved = false;
      if (engines_.request([&](EngineInterface& engine) { moved = engine.set_torrent_save_path(hash, final_path); }) ||
          !moved) {
        final_path = initial;
      }
    }
    // Priorities apply only when the choice list matches the known file count.
    if (!wait.files.empty() && choices.priorities.size() == wait.files.size()) {
      const std::vector<int> priorities = priorities_by_index(view->files().file_order(), choices.priorities);
      (void)engines_.request([&](EngineInterface& engine) { engine.set_file_priorities(hash, priorities); });
    }
    if (session_ != nullptr) session_->_remember_torrent(hash, "", link, final_path, tracker_list(summary.trackers));
    if (!requested.empty()) {
      std::string current;
      (void)engines_.request([&](EngineInterface& engine) {
        for (const TorrentStatus& status : engine.get_status_snapshot()) {
          // With several matches the last status wins.
          if (status.info_hash == hash) current = trim(status.name);
        }
      });
      if (current.empty()) current = name_from_files(wait.files);
      const bool usable = is_usable_name(requested, waiting_name);
      bool failed = false;
      // No engine rename when the name already matches or when the flat subfolder was named after
      // it.
      if (usable && requested != current && !flat.applied) {
        bool renamed = false;
        (void)engines_.request([&](EngineInterface& engine) { renamed = engine.rename_torrent_content(hash, requested); });
        if (!renamed) {
          failed = true;
          host_.warn_error(text("add_rename_failed"));
        }
      }
      if (usable && !failed) remember_custom_name(hash, requested);
    }
    // The pause is sent before upload mode ends, so a torrent not to be started is already paused
    // then.
    if (!choices.start_after) {
      (void)engines_.request([&](EngineInterface& engine) { engine.pause_torrent(hash); });
    }
    (void)engines_.request([&](EngineInterface& engine) { (void)engine.set_upload_mode(hash, false); });
    start_or_hold(hash, choices.start_after);
    if (session_ != nullptr) session_->_schedule_session_save();
    log_line("Torrent added: " + hash + " (magnet, dialog)");
    host_.torrent_added(hash);
  } catch (const std::exception& e) {
    (void)engines_.request([&](EngineInterface& engine) { (void)engine.set_upload_mode(hash, false); });
    log_line(std::string("Magnet add failed: ") + e.what());
    // Here the raw exception text is shown, unlike the file flow's localised message.
    host_.critical_error(e.what());
  }
}

}  // namespace qm
