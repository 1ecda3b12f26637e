/*
 * Opens every kind of target and either hands it to the add dialog or adds it directly. Each
 * target is classified first: a magnet, an existing .torrent file, or a .torrent path that does
 * not exist yet. Direct adds go through EngineHost::request, which runs a callback against the
 * engine and returns a failure text when it fails. Around that call the opener checks the torrent
 * cap before and after, handles duplicates (only when a session exists), remembers the torrent,
 * resumes or pauses it, and tells the host. Failures are logged and, where allowed, shown in the
 * host's boxes.
 */
#include "session/targets/torrent_opener.h"

#include "core/engine_interface.h"
#include "session/capacity/torrent_cap.h"
#include "session/engine_error_text.h"
#include "session/engine_host.h"
#include "session/existing_data/existing_data_search.h"
#include "session/existing_data/metadata_checks.h"
#include "session/list_runtime_state.h"
#include "session/locations/save_locations.h"
#include "session/locations/save_paths.h"
#include "session/persistence/session_persistence.h"
#include "session/targets/magnet_link.h"
#include "session/targets/open_target.h"
#include "utils/app_log.h"
#include "utils/config_access.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>

namespace qm {

namespace {

// Returns false for an empty path, and also when the check fails, because the error code is
// swallowed.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path_from_text(path), ec);
}

// Builds the JSON array of trackers, in the given order, that the session store keeps with each
// torrent.
Json tracker_list(const std::vector<std::string>& trackers) {
  Json list = Json::array();
  for (const std::string& tracker : trackers) list.push_back(tracker);
  return list;
}

}  // namespace

// AutoAddStatus::error falls out of the switch, so it shares the final return.
const char* auto_add_status_word(AutoAddStatus status) {
  switch (status) {
    case AutoAddStatus::added: return "added";
    case AutoAddStatus::duplicate: return "duplicate";
    case AutoAddStatus::limit: return "limit";
    case AutoAddStatus::invalid: return "invalid";
    case AutoAddStatus::error: break;
  }
  return "error";
}

TorrentOpener::TorrentOpener(Json& config, ListRuntimeState& runtime, EngineHost& engines,
                             SessionPersistence* session, SaveLocations& locations, OpenTargetHost& host,
                             QObject* parent)
    : QObject(parent),
      config_(config),
      runtime_(runtime),
      engines_(engines),
      session_(session),
      locations_(locations),
      host_(host) {
  // The duplicate handler needs the session store, so without a session duplicates_ stays null and
  // every duplicate check is skipped.
  if (session_ != nullptr) duplicates_ = std::make_unique<DuplicateTorrents>(runtime_, engines_, *session_, host_);
}

TorrentOpener::~TorrentOpener() = default;

std::string TorrentOpener::language() const { return get_language(config_); }

bool TorrentOpener::dialog_wanted() const {
  // The switch is read on every call, so changing ui.show_add_dialog takes effect on the next
  // target.
  return dialog_ != nullptr && config_bool(config_, "ui.show_add_dialog", TruthReading::display_switch);
}

bool TorrentOpener::open_torrent_path(const std::string& target, bool retry) {
  const OpenTarget classified = classify_open_target(target);
  if (classified.text.empty()) return false;
  log_line("open_torrent_path: " + classified.text + (retry ? " (retry)" : ""));
  try {
    // A failure to raise the window is logged only; the target is still opened.
    host_.bring_to_front();
  } catch (const std::exception& e) {
    log_line(std::string("open_torrent_path: bringing the window forward failed: ") + e.what());
  }
  switch (classified.kind) {
    case OpenTargetKind::magnet:
      route_magnet(classified.text);
      return true;
    case OpenTargetKind::torrent_file:
      route_torrent_file(classified.text);
      return true;
    case OpenTargetKind::missing_torrent:
      if (!retry) {
        // Copied because `classified` is gone when the timer fires. The retry runs at most once:
        // the retried call has `retry` on and schedules nothing, and false is returned either way.
        // `this` as the timer's context drops the call if the opener is destroyed first.
        const std::string text = classified.text;
        QTimer::singleShot(OPEN_TARGET_RETRY_DELAY, this, [this, text] { (void)open_torrent_path(text, true); });
      }
      return false;
    case OpenTargetKind::none: break;
  }
  return false;
}

void TorrentOpener::route_magnet(const std::string& magnet) {
  if (dialog_wanted()) {
    dialog_->_prompt_add_magnet(magnet);
  } else {
    _auto_add_magnet(magnet);
  }
}

void TorrentOpener::route_torrent_file(const std::string& path) {
  if (dialog_wanted()) {
    dialog_->_prompt_add_torrent(path);
  } else {
    (void)_auto_add_torrent(path);
  }
}

void TorrentOpener::_prompt_add_torrent(const std::string& path) {
  if (dialog_ != nullptr) {
    // Unlike route_torrent_file, ui.show_add_dialog is not consulted; only the dialog's presence
    // decides.
    dialog_->_prompt_add_torrent(path);
  } else {
    (void)_auto_add_torrent(path);
  }
}

bool TorrentOpener::accepts_drag(const QMimeData& data) { return data.hasUrls() || data.hasText(); }

void TorrentOpener::handle_drop(const QMimeData& data) {
  // When a drop carries any URLs, its text is ignored, even a magnet link.
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      try {
        // Remote URLs are skipped. Each file has its own try, so one failing file does not stop
        // the rest. A missing file is not retried here.
        if (!url.isLocalFile()) continue;
        const OpenTarget target = classify_open_target(u8(url.toLocalFile()));
        if (target.kind == OpenTargetKind::torrent_file) _prompt_add_torrent(target.text);
      } catch (const std::exception& e) {
        log_line(std::string("Drop: a file could not be opened: ") + e.what());
      }
    }
    return;
  }
  const std::string text = trim(u8(data.text()));
  // rfind at position 0 is a case-sensitive prefix test.
  if (text.rfind("magnet:", 0) != 0) return;
  try {
    route_magnet(text);
  } catch (const std::exception& e) {
    log_line(std::string("Drop: the magnet link could not be opened: ") + e.what());
  }
}

std::string TorrentOpener::add_save_path(const std::optional<std::string>& given) const {
  // A missing or blank `given` falls back to the configured save path.
  std::string path = given && !trim(*given).empty() ? trim(*given) : locations_.save_path();
  std::error_code ec;
  // A path naming a file becomes its folder, e.g. "/data/movie.iso" becomes "/data".
  if (std::filesystem::is_regular_file(path_from_text(path), ec)) path = path_text(path_from_text(path).parent_path());
  return normalize_save_path(path);
}

void TorrentOpener::_auto_add_magnet(const std::string& magnet, const std::optional<std::string>& save_path) {
  const auto [valid, link] = validate_magnet_uri(magnet);
  // An invalid link only warns; nothing reaches the engine.
  if (!valid) {
    host_.warn_error(t_in(language(), "dialog_invalid_magnet"));
    return;
  }
  try {
    const MagnetSummary summary = inspect_magnet_uri(link);
    // The duplicate question is asked only when the magnet carries an info hash; a handled
    // duplicate ends the add.
    if (duplicates_ && !summary.info_hash.empty() &&
        duplicates_->handle_duplicate_torrent({summary.info_hash, summary.trackers}))
      return;
    if (cap_ != nullptr && !cap_->_can_add_torrents(1, true)) return;
    const std::string path = add_save_path(save_path);
    std::string hash;
    AddMagnetOptions options;
    options.save_path = path;
    options.info_hash_hint = summary.info_hash;
    if (const auto failure = engines_.request([&](EngineInterface& engine) { hash = engine.add_magnet(link, options); })) {
      // The engine's failure text is rethrown so that the catch below reports it like any other
      // error.
      throw std::runtime_error(*failure);
    }
    // An empty hash ends the add silently: nothing is remembered or announced.
    if (hash.empty()) return;
    if (cap_ != nullptr && !cap_->_enforce_torrent_limit_for_added(hash, true)) return;
    // A magnet is remembered with an empty file path and the link as its source.
    if (session_ != nullptr) session_->_remember_torrent(hash, "", link, path, tracker_list(summary.trackers));
    // A failed resume is only logged; the torrent stays added.
    if (const auto failure = engines_.request([&hash](EngineInterface& engine) { engine.resume_torrent(hash); })) {
      log_line("Resume after add failed: " + *failure);
    }
    runtime_.holds.clear_user_holds(hash);
    if (session_ != nullptr) session_->_update_session_state(hash);
    log_line("Torrent added: " + hash + " (magnet)");
    host_.torrent_added(hash);
    host_.notify_added(extract_magnet_display_name(link));
  } catch (const std::exception& e) {
    log_line(std::string("Magnet add failed: ") + e.what());
    host_.critical_error(engine_error_text(e.what(), language()));
  }
}

// Returns a result with status error unless a later step sets another status. Every early return
// leaves the fields that were set up to that point.
AutoAddResult TorrentOpener::_auto_add_torrent(const std::string& path, const AutoAddOptions& options) {
  AutoAddResult result;
  const std::string source = trim(path);
  if (source.empty()) {
    result.status = AutoAddStatus::invalid;
    return result;
  }
  try {
    std::optional<TorrentInspection> metadata;
    // When inspection fails, the add goes on without metadata. The security check, the duplicate
    // check and the existing-data search are then all skipped.
    if (engines_.request([&](EngineInterface& engine) { metadata = engine.inspect_torrent_file(source); })) {
      metadata.reset();
    }
    if (metadata) {
      const MetadataSecurity security = validate_torrent_metadata_security(*metadata, config_);
      if (!security.secure) {
        if (options.show_errors) host_.warn_error(security.reason);
        result.status = AutoAddStatus::invalid;
        return result;
      }
      const DuplicateCandidate candidate = duplicate_candidate_of(*metadata);
      if (options.interactive) {
        // Interactive adds let DuplicateTorrents ask and merge. Non-interactive adds only test
        // whether the hash is already present and report duplicate without asking.
        if (duplicates_ && duplicates_->handle_duplicate_torrent(candidate)) {
          result.status = AutoAddStatus::duplicate;
          return result;
        }
      } else if (duplicates_ && duplicates_->torrent_exists_locally(candidate.info_hash)) {
        result.status = AutoAddStatus::duplicate;
        return result;
      }
    }
    if (cap_ != nullptr && !cap_->_can_add_torrents(1, options.show_limit_warning)) {
      result.status = AutoAddStatus::limit;
      return result;
    }
    std::string save_path = add_save_path(options.save_path);
    // An existing save folder lets the engine seed data that is already there.
    bool seed_if_exists = is_folder(save_path);
    // Carried pieces are trusted only when the metadata was read and the save folder exists; the
    // existing-data search is then skipped.
    const bool carried = metadata && !options.have_pieces.empty() && seed_if_exists;
    if (carried) {
      result.path_found = true;
    } else if (metadata) {
      std::optional<std::string> found;
      try {
        ExistingDataOptions search;
        search.configured_save_path = locations_.save_path();
        // The search gets both the chosen path and the configured one. A search that throws is
        // logged and counts as "not found".
        found = find_existing_data_path(*metadata, save_path, source, search);
      } catch (const std::exception& e) {
        log_line(std::string("Existing-data search failed: ") + e.what());
      }
      if (found) {
        save_path = *found;
        seed_if_exists = true;
        result.path_found = true;
      } else {
        // Without metadata, neither path_found nor missing_source is set.
        result.missing_source = true;
      }
    }
    AddTorrentFileOptions add;
    add.save_path = save_path;
    add.seed_if_exists = seed_if_exists;
    if (carried) add.have_pieces = options.have_pieces;
    add.security_check_enabled =
        config_bool(config_, "security.block_unsafe_torrent_paths", TruthReading::security_switch);
    std::string hash;
    if (const auto failure =
            engines_.request([&](EngineInterface& engine) { hash = engine.add_torrent_file(source, add); })) {
      throw std::runtime_error(*failure);
    }
    // The status stays error.
    if (hash.empty()) return result;  // error
    if (cap_ != nullptr && !cap_->_enforce_torrent_limit_for_added(hash, options.show_limit_warning)) {
      result.status = AutoAddStatus::limit;
      return result;
    }
    if (session_ != nullptr) {
      session_->_remember_torrent(hash, source, "", save_path,
                                  metadata ? std::optional<Json>(tracker_list(metadata->trackers)) : std::nullopt);
    }
    // The torrent is paused only when the caller asks for it, metadata was read and no data was
    // found. It is then held and listed among the import-missing hashes; otherwise it is resumed
    // and removed from that list.
    if (options.pause_if_missing && metadata && !result.path_found) {
      (void)engines_.request([&hash](EngineInterface& engine) { engine.pause_torrent(hash); });
      runtime_.holds.pause(hash);
      runtime_._import_missing_deleted_hashes.insert(hash);
    } else {
      (void)engines_.request([&hash](EngineInterface& engine) { engine.resume_torrent(hash); });
      runtime_.holds.clear_user_holds(hash);
      runtime_._import_missing_deleted_hashes.erase(hash);
    }
    if (session_ != nullptr) {
      session_->_schedule_session_save();
      session_->_update_session_state(hash);
    }
    result.status = AutoAddStatus::added;
    result.info_hash = hash;
    result.save_path = save_path;
    log_line("Torrent added: " + hash + " (file)");
    host_.torrent_added(hash);
    if (options.notify) {
      const std::string name = metadata && !trim(metadata->name).empty()
                                   ? metadata->name
                                   : path_text(path_from_text(source).filename());
      host_.notify_added(name);
    }
    return result;
  } catch (const std::exception& e) {
    log_line(std::string("Torrent add failed: ") + e.what());
    if (options.show_errors) {
      const std::string localized = localize_torrent_add_error(e.what(), config_);
      host_.critical_error(engine_error_text(localized, language()));
    }
    // The result is reset so that any failure returns status error with every field cleared,
    // including a path_found set before the throw.
    result = AutoAddResult{};
    return result;
  }
}

}  // namespace qm
