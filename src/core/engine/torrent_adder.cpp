/*
 * Adds torrents to the library session from .torrent files, magnet links or restore requests, then
 * registers each handle with the shared HandleRegistry. The public entry points pass an AddMode to
 * add_file or add_link, which says whether to hold the torrent, refuse a duplicate and report
 * missing data. Both build add_torrent_params, take stored resume data where it applies, add the
 * common flags and add to the session. Then finish_add applies per-handle settings, starts the
 * torrent unless it is held, and returns the registry's key or the known info hash.
 */
#include "core/engine/torrent_adder.h"

#include "core/engine/config_values.h"
#include "core/engine/info_hash.h"
#include "core/engine/library_convert.h"
#include "core/engine/metadata_security.h"
#include "core/engine/resume_store.h"
#include "core/engine/torrent_control.h"
#include "core/engine/torrent_file_reader.h"
#include "core/engine/try_step.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qm::engine {

namespace lt = libtorrent;

namespace {

// Order of choice: a non-blank given path (returned untrimmed), then the trimmed config
// "save_path", then the downloads folder. A given "  " falls through to the config.
std::string save_path_or_default(const std::optional<std::string>& given, const Json& config) {
  if (given && !trim(*given).empty()) return *given;
  const std::string configured = trim(read_config_text(config, "save_path"));
  if (!configured.empty()) return configured;
  return path_text(downloads_path());
}

// Flags every added torrent carries whatever its path: it reports its changes
// to the status snapshot, and with peer exchange off in the engine it never
// uses it.
lt::torrent_flags_t common_add_flags(const Json& config) {
  lt::torrent_flags_t flags = lt::torrent_flags::update_subscribe;
  // Peer exchange counts as on when the config has no "pex" entry.
  if (!read_config_flag(config, "pex", true)) flags |= lt::torrent_flags::disable_pex;
  return flags;
}

bool security_check_on(const AddTorrentFileOptions& options, const Json& config) {
  // A per-call choice overrides the config. A missing config key passes an empty Json to
  // read_security_switch.
  if (options.security_check_enabled) return *options.security_check_enabled;
  const Json* configured = find_config_value(config, "security.block_unsafe_torrent_paths");
  return read_security_switch(configured != nullptr ? *configured : Json());
}

// `error` may be null; the caller then learns only that parsing failed.
std::optional<lt::add_torrent_params> params_from_resume(const std::string& resume, std::string* error) {
  lt::error_code ec;
  lt::add_torrent_params params =
      lt::read_resume_data(lt::span<char const>(resume.data(), static_cast<std::ptrdiff_t>(resume.size())), ec);
  if (ec) {
    if (error != nullptr) *error = ec.message();
    return std::nullopt;
  }
  return params;
}

// Whether none of the torrent's files is in `save_path` (empty files do not count).
bool no_file_present(const lt::torrent_info& info, const std::string& save_path) {
  const lt::file_storage& files = info.files();
  for (const lt::file_index_t index : files.file_range()) {
    // Pad files and zero-length files have nothing on disk to find, so they never count as
    // present.
    if (files.pad_file_at(index) || files.file_size(index) == 0) continue;
    std::error_code ec;
    // The error_code overload does not throw; an unreadable path counts as absent.
    if (std::filesystem::exists(files.file_path(index, save_path), ec)) return false;
  }
  return true;
}

// Flags of a torrent added held: paused from the start and never managed by
// the library's queue, which would start it.
void hold_at_add(lt::add_torrent_params& params) {
  params.flags |= lt::torrent_flags::paused;
  params.flags &= ~lt::torrent_flags::auto_managed;
}

}  // namespace

TorrentAdder::TorrentAdder(lt::session& session, HandleRegistry& registry) : session_(session), registry_(registry) {}

std::string TorrentAdder::add_torrent_file(const std::string& path, const AddTorrentFileOptions& options,
                                           const Json& config) {
  return add_file(path, options, config, AddMode{}).info_hash;
}

std::string TorrentAdder::add_magnet(const std::string& magnet, const AddMagnetOptions& options, const Json& config) {
  return add_link(magnet, options, config, AddMode{}).info_hash;
}

AddedTorrent TorrentAdder::restore(const RestoreRequest& request, const Json& config) {
  // Two of the mode switches are on for every restore; the first is on unless the request asks to
  // run.
  const AddMode mode{request.hold != RestoreHold::run, true, true};
  if (request.magnet) {
    AddMagnetOptions options;
    options.save_path = request.save_path;
    options.info_hash_hint = request.info_hash;
    return add_link(request.source, options, config, mode);
  }
  AddTorrentFileOptions options;
  options.save_path = request.save_path;
  options.seed_if_exists = request.seed_if_exists;
  // The recheck only takes effect while seed_if_exists is still set after resume or carried pieces
  // are applied in add_file.
  options.force_recheck = request.seed_if_exists;
  options.security_check_enabled = request.security_check_enabled;
  return add_file(request.source, options, config, mode);
}

AddedTorrent TorrentAdder::add_file(const std::string& path, const AddTorrentFileOptions& options, const Json& config,
                                    AddMode mode) {
  const LoadedTorrentFile loaded = load_torrent_file(path);
  // The security check runs before the duplicate check, so an unsafe file is refused even if it is
  // already added.
  if (security_check_on(options, config)) {
    const SecurityFlags flags = torrent_security_flags(*loaded.info, std::string_view(loaded.bytes));
    if (const auto error = blocking_error(flags)) {
      log_core("add_torrent_file refused: " + *error);
      throw std::runtime_error(*error);
    }
  }

  const std::string info_hash = torrent_info_hash(*loaded.info);
  if (mode.refuse_duplicate && registry_.find(info_hash)) throw DuplicateTorrent(registry_.key_of(info_hash));
  bool seed_if_exists = options.seed_if_exists;
  // Carried pieces need exactly one character per piece. With 100 pieces and 99 characters they
  // are ignored and stored resume data is looked up instead.
  const bool carried = !options.have_pieces.empty() &&
                       options.have_pieces.size() == static_cast<std::size_t>(loaded.info->num_pieces());
  std::optional<std::string> resume;
  if (!seed_if_exists && !carried) resume = load_resume_data(info_hash);

  lt::add_torrent_params params;
  if (resume) {
    // Damaged resume data of a .torrent add is the library's to report.
    std::string error;
    auto from_resume = params_from_resume(*resume, &error);
    if (!from_resume) throw std::runtime_error(error);
    params = std::move(*from_resume);
    // Resume data wins over seeding from existing data, so that path never forces a recheck.
    seed_if_exists = false;
  }
  // The parsed file is set after the resume data, so it replaces any metadata stored there.
  params.ti = loaded.info;
  params.save_path = save_path_or_default(options.save_path, config);
  if (!options.file_priorities.empty()) {
    // Wanted files as chosen from the first moment: a left-out file gets no write.
    params.file_priorities.assign(static_cast<std::size_t>(loaded.info->num_files()), lt::default_priority);
    const std::size_t given = std::min(options.file_priorities.size(), params.file_priorities.size());
    for (std::size_t i = 0; i < given; ++i) {
      params.file_priorities[i] = static_cast<std::uint8_t>(std::clamp(options.file_priorities[i], 0, 7));
    }
  }
  if (carried) {
    // Another client's pieces: the library checks the files against them
    // and falls back to a full check by itself when they do not fit.
    params.have_pieces.resize(loaded.info->num_pieces());
    for (std::size_t i = 0; i < options.have_pieces.size(); ++i) {
      // Only '1' marks a piece; any other character leaves it unset.
      if (options.have_pieces[i] == '1') params.have_pieces.set_bit(lt::piece_index_t(static_cast<int>(i)));
    }
    seed_if_exists = false;
  }
  // Seeding from existing data starts paused, the library's defaults replaced.
  if (seed_if_exists) params.flags = lt::torrent_flags::paused;
  // Added after the seeding branch, which replaces all flags, so these flags survive it.
  params.flags |= common_add_flags(config);
  if (mode.held) hold_at_add(params);
  const std::int64_t total_size = loaded.info->total_size();
  // One look per file until one is found.
  const bool data_missing =
      mode.report_missing_data && params.have_pieces.count() > 0 && no_file_present(*loaded.info, params.save_path);

  lt::torrent_handle handle;
  try {
    handle = session_.add_torrent(std::move(params));
  } catch (const std::system_error& e) {
    // Session errors reach the caller as runtime_error carrying only the code's message.
    throw std::runtime_error(e.code().message());
  }
  return {finish_add(handle, PostAddSteps{seed_if_exists && options.force_recheck, info_hash, mode.held}, config),
          total_size, data_missing};
}

AddedTorrent TorrentAdder::add_link(const std::string& magnet, const AddMagnetOptions& options, const Json& config,
                                    AddMode mode) {
  const std::string save_path = save_path_or_default(options.save_path, config);
  // A hint, once normalized, wins over the hash in the link. With neither there is no duplicate
  // check and no resume lookup.
  std::string info_hash = normalize_info_hash(options.info_hash_hint.value_or(""));
  if (info_hash.empty()) info_hash = extract_info_hash_from_magnet(magnet);
  if (mode.refuse_duplicate && !info_hash.empty() && registry_.find(info_hash)) {
    throw DuplicateTorrent(registry_.key_of(info_hash));
  }
  std::optional<std::string> resume;
  if (!info_hash.empty()) resume = load_resume_data(info_hash);

  lt::error_code ec;
  // Parsed even when resume data is used, because its trackers are merged into the resumed
  // parameters.
  lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
  if (ec) throw std::runtime_error(ec.message());
  params.save_path = save_path;
  params.flags |= common_add_flags(config);
  if (mode.held) hold_at_add(params);

  lt::torrent_handle handle;
  bool added = false;
  if (resume) {
    // Damaged resume data of a magnet is skipped: the link alone still adds.
    try {
      if (auto with_resume = params_from_resume(*resume, nullptr)) {
        with_resume->save_path = save_path;
        // Link trackers missing from the resume data are appended in order; ones already there are
        // not repeated.
        for (const std::string& tracker : params.trackers) {
          if (std::find(with_resume->trackers.begin(), with_resume->trackers.end(), tracker) ==
              with_resume->trackers.end()) {
            with_resume->trackers.push_back(tracker);
          }
        }
        with_resume->flags |= common_add_flags(config);
        if (mode.held) hold_at_add(*with_resume);
        handle = session_.add_torrent(std::move(*with_resume));
        added = true;
      }
    } catch (const std::exception& e) {
      log_core(std::string("add_magnet: resume data ignored: ") + e.what());
    }
  }
  if (!added) {
    try {
      handle = session_.add_torrent(std::move(params));
    } catch (const std::system_error& e) {
      throw std::runtime_error(e.code().message());
    }
  }
  // Size is reported as 0 and data as not missing, because a magnet has no metadata yet.
  return {finish_add(handle, PostAddSteps{false, info_hash, mode.held}, config), 0, false};
}

std::string TorrentAdder::finish_add(const lt::torrent_handle& handle, const PostAddSteps& steps,
                                     const Json& config) {
  // Cleared on the handle as well, so the library's queue does not manage the torrent after
  // adding. Each step runs through try_step, one at a time.
  try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle.set_download_limit(0); });
  try_step([&] { handle.set_upload_limit(0); });
  try_step([&] { apply_peer_limits(handle, config); });
  if (steps.recheck) try_step([&] { handle.force_recheck(); });
  // A held torrent stays paused and makes no tracker or DHT announce.
  if (!steps.held) {
    try_step([&] { handle.resume(); });
    try_step([&] { handle.force_reannounce(); });
    try_step([&] { handle.force_dht_announce(); });
  }
  const std::string registered = registry_.register_handle(handle);
  // When the registry returns an empty key, the hash known at add time is returned instead.
  return registered.empty() ? steps.fallback_info_hash : registered;
}

}  // namespace qm::engine

