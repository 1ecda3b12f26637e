#include "core/engine/torrent_core.h"

#include "core/engine/config_values.h"
#include "core/engine/content_rename.h"
#include "core/engine/info_hash.h"
#include "core/engine/library_convert.h"
#include "core/engine/metadata_security.h"
#include "core/engine/network_probe.h"
#include "core/engine/resume_store.h"
#include "core/engine/session_settings_plan.h"
#include "core/engine/status_derivation.h"
#include "core/engine/threaded_disk_io.h"
#include "core/engine/tracker_ops.h"
#include "utils/app_log.h"
#include "utils/portable_paths.h"
#include "utils/text.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_status.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/version.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

namespace qm {

namespace lt = libtorrent;
using namespace qm::engine;

namespace {

// The library refuses larger metadata anyway; reading stops here.
constexpr std::size_t MAX_TORRENT_FILE_BYTES = 10'000'000;
constexpr auto RESUME_SAVE_WINDOW = std::chrono::seconds(3);

void tracker_diag(const std::string& line) {
  if (env_switch_on_tolerant("QUILLMERE_TRACKER_DIAG")) log_tracker(line);
}

lt::status_flags_t snapshot_query_flags() {
  return lt::torrent_handle::query_accurate_download_counters | lt::torrent_handle::query_name |
         lt::torrent_handle::query_torrent_file;
}

lt::alert_category_t engine_alert_mask() {
  return lt::alert_category::status | lt::alert_category::storage | lt::alert_category::error;
}

// Applies each setting by itself; names the library does not know, or values
// of another type, are skipped and reported.
std::vector<std::string> fill_pack(lt::settings_pack& pack, const std::vector<NamedSetting>& settings) {
  std::vector<std::string> skipped;
  for (const NamedSetting& setting : settings) {
    const int index = lt::setting_by_name(setting.name);
    if (index < 0) {
      skipped.push_back(setting.name);
      continue;
    }
    try {
      const int kind = index & lt::settings_pack::type_mask;
      if (const auto* b = std::get_if<bool>(&setting.value); b != nullptr && kind == lt::settings_pack::bool_type_base) {
        pack.set_bool(index, *b);
      } else if (const auto* i = std::get_if<int>(&setting.value);
                 i != nullptr && kind == lt::settings_pack::int_type_base) {
        pack.set_int(index, *i);
      } else if (const auto* s = std::get_if<std::string>(&setting.value);
                 s != nullptr && kind == lt::settings_pack::string_type_base) {
        pack.set_str(index, *s);
      } else {
        skipped.push_back(setting.name);
      }
    } catch (const std::exception&) {
      skipped.push_back(setting.name);
    }
  }
  return skipped;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

template <typename Step>
bool try_step(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

struct TorrentCore::Impl {
  Json config = Json::object();
  TorrentCoreOptions options;
  std::unique_ptr<lt::session> session;
  VersionTriple version;
  std::string peer_id_template;
  int default_dl_kb = 0;
  int default_ul_kb = 0;
  std::optional<std::string> listen_error;
  std::string listen_interfaces_used;
  bool auto_ipv4_logged = false;
  bool port_mismatch_logged = false;
  std::optional<bool> ipv6_route;  // probed once per engine

  mutable std::mutex handles_mutex;
  std::vector<std::string> order;
  std::unordered_map<std::string, lt::torrent_handle> handles;

  // --- handles -----------------------------------------------------------
  void register_handle(const lt::torrent_handle& handle) {
    std::string hash;
    try {
      hash = handle_info_hash(handle);
    } catch (const std::exception&) {
      return;
    }
    if (hash.empty()) return;
    std::lock_guard lock(handles_mutex);
    if (handles.find(hash) == handles.end()) order.push_back(hash);
    handles[hash] = handle;
  }

  std::optional<lt::torrent_handle> find(const std::string& info_hash) const {
    std::lock_guard lock(handles_mutex);
    if (auto it = handles.find(info_hash); it != handles.end()) return it->second;
    const std::string normalized = normalize_info_hash(info_hash);
    if (normalized.empty()) return std::nullopt;
    if (auto it = handles.find(normalized); it != handles.end()) return it->second;
    return std::nullopt;
  }

  std::string key_of(const std::string& info_hash) const {
    std::lock_guard lock(handles_mutex);
    if (handles.count(info_hash) != 0) return info_hash;
    return normalize_info_hash(info_hash);
  }

  void forget(const std::string& key) {
    std::lock_guard lock(handles_mutex);
    handles.erase(key);
    order.erase(std::remove(order.begin(), order.end(), key), order.end());
  }

  std::vector<std::pair<std::string, lt::torrent_handle>> all_handles() const {
    std::lock_guard lock(handles_mutex);
    std::vector<std::pair<std::string, lt::torrent_handle>> out;
    out.reserve(order.size());
    for (const std::string& hash : order) {
      if (auto it = handles.find(hash); it != handles.end()) out.emplace_back(hash, it->second);
    }
    return out;
  }

  // --- settings ----------------------------------------------------------
  NetworkFacts network_facts() {
    NetworkFacts facts;
    if (!options.route_probes) {
      facts.ipv6_default_route = false;
      return facts;
    }
    if (!force_ipv4_configured(config)) {
      if (!ipv6_route) ipv6_route = has_ipv6_default_route();
      facts.ipv6_default_route = *ipv6_route;
    }
    facts.primary_ipv4 = primary_ipv4_address();
    return facts;
  }

  SessionPlan current_plan() {
    const NetworkFacts facts = network_facts();
    SessionPlan plan = plan_session_settings(config, facts);
    if (!plan.force_ipv4_configured && !facts.ipv6_default_route && !auto_ipv4_logged) {
      auto_ipv4_logged = true;
      tracker_diag("auto-force-ipv4 reason=no-ipv6-default-route");
    }
    return plan;
  }

  lt::settings_pack pack_for(const SessionPlan& plan) {
    lt::settings_pack pack;
    const std::vector<std::string> skipped = fill_pack(pack, plan.settings);
    if (!skipped.empty()) log_core("settings skipped (unknown to the library): " + joined(skipped));
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(engine_alert_mask())));
    if (options.allow_peers_sharing_an_address) {
      pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    }
    return pack;
  }

  void apply_settings() {
    const SessionPlan plan = current_plan();
    listen_interfaces_used = plan.listen_interfaces;
    try {
      session->apply_settings(pack_for(plan));
    } catch (const std::exception& e) {
      log_core(std::string("apply settings failed: ") + e.what());
    }
    if (plan.dht) tracker_diag(std::string("dht-bootstrap ") + DHT_BOOTSTRAP_ROUTERS);
    apply_proxy(plan.proxy);
    log_core(limits_log_line(plan));
    tracker_diag(listen_diagnostic_line(plan));
    check_listen_port(plan);
  }

  void apply_proxy(const ProxyPlan& proxy) {
    tracker_diag(proxy_diagnostic_line(proxy));
    if (proxy.type == "none") return;
    try {
      lt::settings_pack pack;
      (void)fill_pack(pack, proxy_settings(proxy));
      session->apply_settings(std::move(pack));
    } catch (const std::exception&) {
      tracker_diag("proxy apply failed");
    }
  }

  void check_listen_port(const SessionPlan& plan) {
    if (port_mismatch_logged) return;
    const int configured = configured_listen_port(plan.configured_listen);
    int actual = 0;
    try {
      actual = session->listen_port();
    } catch (const std::exception&) {
      return;
    }
    if (configured > 0 && actual > 0 && configured != actual) {
      port_mismatch_logged = true;
      const std::string ports = "configured=" + std::to_string(configured) + " actual=" + std::to_string(actual);
      tracker_diag("listen-port-mismatch " + ports + " reason=port-in-use-or-bind-fallback");
      log_core("listen-port-mismatch " + ports);
    }
  }

  void set_limits(int dl_kb, int ul_kb) {
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::download_rate_limit, rate_limit_bytes(dl_kb));
    pack.set_int(lt::settings_pack::upload_rate_limit, rate_limit_bytes(ul_kb));
    session->apply_settings(std::move(pack));
  }

  void take_default_limits() {
    default_dl_kb = static_cast<int>(std::clamp<std::int64_t>(
        read_config_int(config, "global_download_limit_kb", 0), 0, 4'000'000));
    default_ul_kb = static_cast<int>(std::clamp<std::int64_t>(
        read_config_int(config, "global_upload_limit_kb", 0), 0, 4'000'000));
  }

  void apply_peer_limits(const lt::torrent_handle& handle) const {
    const PeerLimits limits = per_torrent_peer_limits(config);
    handle.set_max_connections(limits.max_connections);
    handle.set_max_uploads(limits.max_uploads);
    log_core("peer-limits applied: max_conn=" + std::to_string(limits.max_connections) +
             " max_uploads=" + std::to_string(limits.max_uploads));
  }

  [[nodiscard]] std::string save_path_or_default(const std::optional<std::string>& given) const {
    if (given && !trim(*given).empty()) return *given;
    const std::string configured = trim(read_config_text(config, "save_path"));
    if (!configured.empty()) return configured;
    return path_text(downloads_path());
  }

  // Torrents of an engine with peer exchange off never use it.
  [[nodiscard]] lt::torrent_flags_t extra_add_flags() const {
    return read_config_flag(config, "pex", true) ? lt::torrent_flags_t{} : lt::torrent_flags::disable_pex;
  }

  // The steps after every add; each failure is ignored.
  void start_added(const lt::torrent_handle& handle, bool recheck) const {
    try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
    try_step([&] { handle.set_download_limit(0); });
    try_step([&] { handle.set_upload_limit(0); });
    try_step([&] { apply_peer_limits(handle); });
    try_step([&] { handle.force_reannounce(); });
    try_step([&] { handle.force_dht_announce(); });
    if (recheck) try_step([&] { handle.force_recheck(); });
    try_step([&] { handle.resume(); });
  }

  void drain_alerts() {
    std::vector<lt::alert*> alerts;
    session->pop_alerts(&alerts);
  }

  [[nodiscard]] TorrentOptions options_for(const std::optional<lt::torrent_handle>& handle) const {
    TorrentOptions out;
    bool dht = read_config_flag(config, "dht", true);
    bool pex = read_config_flag(config, "pex", true);
    bool lsd = read_config_flag(config, "lsd", true);
    if (handle) {
      try {
        const lt::torrent_flags_t flags = handle->flags();
        if (flags & lt::torrent_flags::disable_dht) dht = false;
        if (flags & lt::torrent_flags::disable_pex) pex = false;
        if (flags & lt::torrent_flags::disable_lsd) lsd = false;
        if (const auto info = handle->torrent_file(); info && info->priv()) dht = pex = lsd = false;
      } catch (const std::exception&) {
        // The configuration's switches stand.
      }
    }
    out.dht_enabled = dht;
    out.pex_enabled = pex;
    out.lsd_enabled = lsd;
    return out;
  }

  // Declared last: its scrape threads end before the session goes.
  std::unique_ptr<TrackerOps> trackers = std::make_unique<TrackerOps>();
};

// --- construction and settings ---------------------------------------------

TorrentCore::TorrentCore(const Json& config, const TorrentCoreOptions& options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  if (config.is_object()) d.config = config;
  d.options = options;
  if (options.tracker_ipv4_resolver) d.trackers = std::make_unique<TrackerOps>(options.tracker_ipv4_resolver);
  log_core(std::string("libtorrent version=") + lt::version() + " file=(linked)");
  d.version = configured_version(d.config);
  d.peer_id_template = peer_id_template(d.version);

  log_core("Creating libtorrent session");
  const SessionPlan plan = d.current_plan();
  const auto make_params = [&](bool with_fingerprint) {
    lt::settings_pack pack = d.pack_for(plan);
    if (with_fingerprint) {
      pack.set_str(lt::settings_pack::peer_fingerprint,
                   lt::generate_fingerprint(CLIENT_PREFIX, d.version.major, d.version.minor, d.version.patch, 0));
    }
    lt::session_params params(std::move(pack));
    switch (options.storage) {
      case DiskStorage::threaded:
        params.disk_io_constructor = make_threaded_disk_io;
        break;
      case DiskStorage::posix:
        params.disk_io_constructor = lt::posix_disk_io_constructor;
        break;
      case DiskStorage::mmap:
        params.disk_io_constructor = lt::mmap_disk_io_constructor;
        break;
    }
    return params;
  };
  try {
    d.session = std::make_unique<lt::session>(make_params(true));
    log_core("Session fingerprint enabled: " + std::string(CLIENT_PREFIX) + " (" + d.peer_id_template + ")");
  } catch (const std::exception& e) {
    log_core(std::string("Session fingerprint fallback to default: ") + e.what());
    try {
      d.session = std::make_unique<lt::session>(make_params(false));
    } catch (const std::exception& again) {
      throw std::runtime_error(std::string("libtorrent is not installed or failed to load. Details: ") +
                               again.what() + " Reinstall the program with its OpenSSL and C++ runtime libraries.");
    }
  }
  log_core("Libtorrent session created");

  d.take_default_limits();
  d.apply_settings();
  try {
    if (!d.session->is_listening()) d.listen_error = "session not listening (listen_on deprecated on this build)";
  } catch (const std::exception&) {
    d.listen_error = "session not listening (listen_on deprecated on this build)";
  }
  d.set_limits(d.default_dl_kb, d.default_ul_kb);
  tracker_diag(init_diagnostic_line(plan));
}

TorrentCore::~TorrentCore() = default;

void TorrentCore::set_global_limits(int dl_kb, int ul_kb) { impl_->set_limits(dl_kb, ul_kb); }

void TorrentCore::restore_global_limits() { impl_->set_limits(impl_->default_dl_kb, impl_->default_ul_kb); }

void TorrentCore::update_config(const Json& config) {
  if (!config.is_object()) return;
  impl_->config = config;
  const bool forced = force_ipv4_configured(config);
  const bool effective = forced || !(impl_->options.route_probes && impl_->ipv6_route.value_or(true));
  const SessionPlan plan = plan_session_settings(config, {});
  tracker_diag("config-updated mixed_mode=" + plan.mixed_mode + " force_ipv4_cfg=" + (forced ? "1" : "0") +
               " force_ipv4_eff=" + (effective ? "1" : "0"));
}

void TorrentCore::apply_updated_settings() {
  Impl& d = *impl_;
  d.take_default_limits();
  d.apply_settings();
  for (const auto& [hash, handle] : d.all_handles()) {
    try_step([&] { d.apply_peer_limits(handle); });
    d.trackers->apply_ipv4_setting(hash, handle, d.config);
  }
  d.set_limits(d.default_dl_kb, d.default_ul_kb);
}

// --- adding and inspecting ---------------------------------------------------

namespace {

std::shared_ptr<lt::torrent_info> load_torrent_info(const std::string& bytes) {
  try {
    return std::make_shared<lt::torrent_info>(lt::span<char const>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                                              lt::load_torrent_limits{}, lt::from_span);
  } catch (const std::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
}

std::string read_torrent_bytes(const std::string& path) {
  const auto bytes = read_file_bytes(path_from_text(path), MAX_TORRENT_FILE_BYTES);
  if (!bytes) throw std::runtime_error(ENGINE_CANNOT_READ_TORRENT + path);
  return *bytes;
}

}  // namespace

std::string TorrentCore::add_torrent_file(const std::string& path, const AddTorrentFileOptions& options) {
  Impl& d = *impl_;
  const std::string bytes = read_torrent_bytes(path);
  const std::shared_ptr<lt::torrent_info> info = load_torrent_info(bytes);

  const bool check = options.security_check_enabled
                         ? *options.security_check_enabled
                         : read_security_switch(find_config_value(d.config, "security.block_unsafe_torrent_paths")
                                                    ? *find_config_value(d.config, "security.block_unsafe_torrent_paths")
                                                    : Json());
  if (check) {
    const SecurityFlags flags = torrent_security_flags(*info, std::string_view(bytes));
    if (const auto error = blocking_error(flags)) {
      log_core("add_torrent_file refused: " + *error);
      throw std::runtime_error(*error);
    }
  }

  const std::string info_hash = torrent_info_hash(*info);
  bool seed_if_exists = options.seed_if_exists;
  std::optional<std::string> resume;
  if (!seed_if_exists) resume = load_resume_data(info_hash);

  lt::add_torrent_params params;
  if (resume) {
    lt::error_code ec;
    params = lt::read_resume_data(lt::span<char const>(resume->data(), static_cast<std::ptrdiff_t>(resume->size())), ec);
    if (ec) throw std::runtime_error(ec.message());
    seed_if_exists = false;
  }
  params.ti = info;
  params.save_path = d.save_path_or_default(options.save_path);
  if (seed_if_exists) params.flags = lt::torrent_flags::paused;
  params.flags |= d.extra_add_flags();

  lt::torrent_handle handle;
  try {
    handle = d.session->add_torrent(std::move(params));
  } catch (const std::system_error& e) {
    throw std::runtime_error(e.code().message());
  }
  d.start_added(handle, seed_if_exists && options.force_recheck);
  d.register_handle(handle);
  const std::string registered = handle_info_hash(handle);
  return registered.empty() ? info_hash : registered;
}

std::string TorrentCore::add_magnet(const std::string& magnet, const AddMagnetOptions& options) {
  Impl& d = *impl_;
  const std::string save_path = d.save_path_or_default(options.save_path);
  std::string info_hash = normalize_info_hash(options.info_hash_hint.value_or(""));
  if (info_hash.empty()) info_hash = extract_info_hash_from_magnet(magnet);
  std::optional<std::string> resume;
  if (!info_hash.empty()) resume = load_resume_data(info_hash);

  lt::error_code ec;
  lt::add_torrent_params params = lt::parse_magnet_uri(magnet, ec);
  if (ec) throw std::runtime_error(ec.message());
  params.save_path = save_path;
  params.flags |= d.extra_add_flags();

  lt::torrent_handle handle;
  bool added = false;
  if (resume) {
    try {
      lt::error_code resume_ec;
      lt::add_torrent_params with_resume = lt::read_resume_data(
          lt::span<char const>(resume->data(), static_cast<std::ptrdiff_t>(resume->size())), resume_ec);
      if (!resume_ec) {
        with_resume.save_path = save_path;
        for (const std::string& tracker : params.trackers) {
          if (std::find(with_resume.trackers.begin(), with_resume.trackers.end(), tracker) == with_resume.trackers.end()) {
            with_resume.trackers.push_back(tracker);
          }
        }
        with_resume.flags |= d.extra_add_flags();
        handle = d.session->add_torrent(std::move(with_resume));
        added = true;
      }
    } catch (const std::exception& e) {
      log_core(std::string("add_magnet: resume data ignored: ") + e.what());
    }
  }
  if (!added) {
    try {
      handle = d.session->add_torrent(std::move(params));
    } catch (const std::system_error& e) {
      throw std::runtime_error(e.code().message());
    }
  }
  try_step([&] { handle.unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle.set_download_limit(0); });
  try_step([&] { handle.set_upload_limit(0); });
  try_step([&] { d.apply_peer_limits(handle); });
  try_step([&] { handle.resume(); });
  try_step([&] { handle.force_reannounce(); });
  try_step([&] { handle.force_dht_announce(); });
  d.register_handle(handle);
  std::string registered;
  try_step([&] { registered = handle_info_hash(handle); });
  return registered.empty() ? info_hash : registered;
}

std::optional<TorrentInspection> TorrentCore::inspect_torrent_file(const std::string& path) {
  try {
    const std::string bytes = read_torrent_bytes(path);
    const std::shared_ptr<lt::torrent_info> info = load_torrent_info(bytes);
    TorrentInspection record = inspection_of(*info);
    const SecurityFlags flags = torrent_security_flags(*info, std::string_view(bytes));
    record.unsafe_paths = flags.unsafe_paths;
    record.special_links = flags.special_links;
    return record;
  } catch (const std::exception& e) {
    log_core(std::string("inspect_torrent_file failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<TorrentInspection> TorrentCore::inspect_torrent_runtime_security(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return std::nullopt;
  try {
    const lt::torrent_status status = handle->status(lt::torrent_handle::query_torrent_file);
    const auto info = status.torrent_file.lock();
    if (!status.has_metadata || !info) {
      TorrentInspection reduced;
      reduced.info_hash = impl_->key_of(info_hash);
      reduced.metadata_ready = false;
      return reduced;
    }
    TorrentInspection record = inspection_of(*info);
    const SecurityFlags flags = torrent_security_flags(*info, std::nullopt);
    record.unsafe_paths = flags.unsafe_paths;
    record.special_links = flags.special_links;
    record.metadata_ready = true;
    return record;
  } catch (const std::exception& e) {
    log_core(std::string("inspect_torrent_runtime_security failed: ") + e.what());
    return std::nullopt;
  }
}

bool TorrentCore::export_torrent_file(const std::string& info_hash, const std::string& output_path) {
  if (trim(output_path).empty()) return false;
  const auto handle = impl_->find(info_hash);
  if (!handle) return false;
  try {
    const auto info = handle->torrent_file();
    if (!info || !info->is_valid()) return false;
    return write_file_bytes(path_from_text(output_path), torrent_file_bytes(*info));
  } catch (const std::exception& e) {
    log_core(std::string("export_torrent_file failed: ") + e.what());
    return false;
  }
}

std::string TorrentCore::create_torrent(const CreateTorrentOptions& /*options*/) {
  throw std::runtime_error("Torrent creation is not available in this engine build.");
}

// --- per-torrent control -----------------------------------------------------

void TorrentCore::remove_torrent(const std::string& info_hash, bool delete_files) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return;
  impl_->session->remove_torrent(*handle, delete_files ? lt::session_handle::delete_files : lt::remove_flags_t{});
  const std::string key = impl_->key_of(info_hash);
  impl_->forget(key);
  // A removed torrent leaves nothing behind that a later add of the same
  // hash would pick up.
  impl_->trackers->forget(key);
  if (!remove_resume_data(key)) log_core("remove_torrent: resume data of " + key + " could not be deleted");
}

void TorrentCore::pause_torrent(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return;
  try_step([&] { handle->unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle->set_flags(lt::torrent_flags::paused); });
  handle->pause();
}

void TorrentCore::stop_torrent(const std::string& info_hash) {
  auto handle = impl_->find(info_hash);
  if (!handle) return;
  try_step([&] { handle->unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle->set_flags(lt::torrent_flags::paused); });
  try_step([&] { handle->pause(); });
  try_step([&] { handle->clear_peers(); });
}

void TorrentCore::resume_torrent(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return;
  try_step([&] { handle->unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle->unset_flags(lt::torrent_flags::paused); });
  handle->resume();
  try_step([&] { handle->force_reannounce(); });
  try_step([&] { handle->force_dht_announce(); });
}

void TorrentCore::set_torrent_limits(const std::string& info_hash, int dl_kb, int ul_kb) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return;
  try_step([&] { handle->set_download_limit(rate_limit_bytes(dl_kb)); });
  try_step([&] { handle->set_upload_limit(rate_limit_bytes(ul_kb)); });
}

void TorrentCore::set_sequential(const std::string& info_hash, bool enabled) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return;
  if (enabled) {
    handle->set_flags(lt::torrent_flags::sequential_download);
  } else {
    handle->unset_flags(lt::torrent_flags::sequential_download);
  }
}

void TorrentCore::set_file_priorities(const std::string& info_hash, const std::vector<int>& priorities) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return;
  std::vector<lt::download_priority_t> converted;
  converted.reserve(priorities.size());
  for (int priority : priorities) {
    converted.emplace_back(static_cast<std::uint8_t>(std::clamp(priority, 0, 7)));
  }
  try_step([&] { handle->prioritize_files(converted); });
}

bool TorrentCore::rename_torrent_content(const std::string& info_hash, const std::string& new_name) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return false;
  try {
    const auto info = handle->torrent_file();
    if (!info || info->num_files() < 1) return false;
    const auto renames = plan_content_rename(file_paths(*info), new_name);
    if (!renames) return false;
    int renamed = 0;
    for (const auto& [index, path] : *renames) {
      if (try_step([&] { handle->rename_file(lt::file_index_t{index}, path); })) ++renamed;
    }
    return renamed > 0;
  } catch (const std::exception& e) {
    log_core(std::string("rename_torrent_content failed: ") + e.what());
    return false;
  }
}

std::optional<std::string> TorrentCore::get_torrent_save_path(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return std::nullopt;
  std::string path;
  try_step([&] { path = trim(handle->status(lt::torrent_handle::query_save_path).save_path); });
  if (path.empty()) return std::nullopt;
  return path;
}

bool TorrentCore::set_torrent_save_path(const std::string& info_hash, const std::string& save_path) {
  if (trim(save_path).empty()) return false;
  const auto handle = impl_->find(info_hash);
  if (!handle) return false;
  try {
    std::error_code ec;
    std::filesystem::create_directories(path_from_text(save_path), ec);
    handle->move_storage(save_path);
    return true;
  } catch (const std::exception& e) {
    log_core(std::string("set_torrent_save_path failed: ") + e.what());
    return false;
  }
}

bool TorrentCore::set_upload_mode(const std::string& info_hash, bool enabled) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return false;
  // The library's direct call is deprecated; the torrent flag is its replacement.
  return try_step([&] {
    if (enabled) {
      handle->set_flags(lt::torrent_flags::upload_mode);
    } else {
      handle->unset_flags(lt::torrent_flags::upload_mode);
    }
  });
}

std::vector<FileRecord> TorrentCore::get_files(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return file_records(*handle);
}

bool TorrentCore::force_recheck_torrent(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return false;
  try_step([&] { handle->unset_flags(lt::torrent_flags::auto_managed); });
  try_step([&] { handle->unset_flags(lt::torrent_flags::paused); });
  try_step([&] { handle->resume(); });
  return try_step([&] { handle->force_recheck(); });
}

void TorrentCore::force_recheck_all() {
  for (const auto& [hash, handle] : impl_->all_handles()) (void)force_recheck_torrent(hash);
}

TorrentOptions TorrentCore::get_torrent_options(const std::string& info_hash) {
  return impl_->options_for(impl_->find(info_hash));
}

TorrentOptions TorrentCore::set_torrent_dht(const std::string& info_hash, bool enabled) {
  const auto handle = impl_->find(info_hash);
  if (handle) {
    try_step([&] {
      if (enabled) {
        handle->unset_flags(lt::torrent_flags::disable_dht);
        handle->force_dht_announce();
      } else {
        handle->set_flags(lt::torrent_flags::disable_dht);
      }
    });
  }
  return impl_->options_for(handle);
}

std::optional<std::string> TorrentCore::make_magnet(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return std::nullopt;
  try {
    std::string link = lt::make_magnet_uri(*handle);
    if (link.empty()) return std::nullopt;
    return link;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// --- snapshots -----------------------------------------------------------------

std::vector<TorrentStatus> TorrentCore::get_status_snapshot() {
  Impl& d = *impl_;
  // Nobody else reads the alert queue between resume saves; keeping it
  // short means those saves are never crowded out.
  try_step([&] { d.drain_alerts(); });
  const std::vector<lt::torrent_status> statuses =
      d.session->get_torrent_status([](const lt::torrent_status&) { return true; }, snapshot_query_flags());
  std::unordered_map<std::string, const lt::torrent_status*> by_hash;
  by_hash.reserve(statuses.size());
  for (const lt::torrent_status& status : statuses) by_hash.emplace(status_info_hash(status), &status);

  std::vector<TorrentStatus> snapshot;
  snapshot.reserve(statuses.size());
  for (const auto& [hash, handle] : d.all_handles()) {
    const auto it = by_hash.find(hash);
    if (it == by_hash.end()) continue;
    snapshot.push_back(derive_torrent_status(status_figures(*it->second, hash)));
  }
  return snapshot;
}

std::vector<Json> TorrentCore::get_debug_snapshot() {
  Impl& d = *impl_;
  std::vector<Json> records;
  for (const auto& [hash, handle] : d.all_handles()) {
    try {
      records.push_back(debug_record(handle.status(lt::torrent_handle::query_name), hash));
    } catch (const std::exception& e) {
      Json failed = Json::object();
      failed["info_hash"] = hash;
      failed["error"] = std::string("status() failed: ") + e.what();
      records.push_back(std::move(failed));
    }
  }
  return records;
}

Json TorrentCore::get_session_debug() {
  Impl& d = *impl_;
  Json record = Json::object();
  try {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The aggregate session status is the only synchronous source of these figures.
    const lt::session_status status = d.session->status();
#pragma GCC diagnostic pop
    record["has_incoming"] = status.has_incoming_connections;
    record["dht_nodes"] = status.dht_nodes;
    record["upload_rate"] = status.upload_rate;
    record["download_rate"] = status.download_rate;
    try_step([&] { record["is_listening"] = d.session->is_listening(); });
    const int actual = d.session->listen_port();
    const lt::settings_pack settings = d.session->get_settings();
    const std::string configured_text = read_config_text(d.config, "listen_interfaces", "0.0.0.0:6881");
    const int configured = configured_listen_port(configured_text);
    record["listen_port"] = actual;
    record["configured_listen_port"] = configured;
    record["listen_port_mismatch"] = actual > 0 && configured > 0 && actual != configured;
    record["listen_interfaces"] = d.listen_interfaces_used.empty()
                                      ? settings.get_str(lt::settings_pack::listen_interfaces)
                                      : d.listen_interfaces_used;
    record["enable_dht"] = settings.get_bool(lt::settings_pack::enable_dht);
    record["enable_lsd"] = settings.get_bool(lt::settings_pack::enable_lsd);
    record["enable_outgoing_tcp"] = settings.get_bool(lt::settings_pack::enable_outgoing_tcp);
    record["enable_outgoing_utp"] = settings.get_bool(lt::settings_pack::enable_outgoing_utp);
    record["user_agent"] = settings.get_str(lt::settings_pack::user_agent);
    if (d.listen_error) record["listen_error"] = *d.listen_error;
  } catch (const std::exception& e) {
    Json failed = Json::object();
    failed["error"] = e.what();
    return failed;
  }
  return record;
}

// --- trackers, peers, pieces ----------------------------------------------------

void TorrentCore::force_announce_all() { impl_->trackers->force_announce_all(impl_->all_handles()); }

void TorrentCore::force_announce_torrent(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (handle) impl_->trackers->force_announce(impl_->key_of(info_hash), *handle, impl_->config);
}

std::vector<TrackerRecord> TorrentCore::get_trackers(const std::string& info_hash) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return impl_->trackers->get_trackers(impl_->key_of(info_hash), *handle);
}

std::vector<TrackerRecord> TorrentCore::set_trackers(const std::string& info_hash,
                                                     const std::vector<std::string>& trackers) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return impl_->trackers->set_trackers(impl_->key_of(info_hash), *handle, trackers, impl_->config);
}

std::vector<TrackerRecord> TorrentCore::append_trackers(const std::string& info_hash,
                                                        const std::vector<std::string>& trackers) {
  const auto handle = impl_->find(info_hash);
  if (!handle) return {};
  return impl_->trackers->append_trackers(impl_->key_of(info_hash), *handle, trackers, impl_->config);
}

std::vector<PeerRecord> TorrentCore::get_peers(const std::string& /*info_hash*/, int /*limit*/) { return {}; }

std::vector<PieceRecord> TorrentCore::get_pieces(const std::string& /*info_hash*/, int /*limit*/) { return {}; }

// --- maintenance ------------------------------------------------------------------

void TorrentCore::save_resume_data_all() {
  Impl& d = *impl_;
  std::error_code ec;
  std::filesystem::create_directories(resume_folder(), ec);
  try_step([&] { d.drain_alerts(); });
  int requested = 0;
  for (const auto& [hash, handle] : d.all_handles()) {
    if (try_step([&] { handle.save_resume_data(lt::torrent_handle::save_info_dict); })) ++requested;
  }
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + RESUME_SAVE_WINDOW;
  // Every torrent answers with a saved or a failed alert; waiting stops once all have.
  while (answered < requested && std::chrono::steady_clock::now() < deadline) {
    std::vector<lt::alert*> alerts;
    try {
      d.session->pop_alerts(&alerts);
      if (alerts.empty()) {
        if (d.session->wait_for_alert(lt::milliseconds(200)) == nullptr) continue;
        d.session->pop_alerts(&alerts);
      }
    } catch (const std::exception&) {
      break;
    }
    for (lt::alert* alert : alerts) {
      if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
        ++answered;
        try {
          const std::vector<char> buffer = lt::write_resume_data_buf(saved->params);
          std::string hash = handle_info_hash(saved->handle);
          if (!store_resume_data(hash, std::string_view(buffer.data(), buffer.size()))) {
            log_core("resume data not written for " + hash);
          }
        } catch (const std::exception&) {
          // A torrent that vanished meanwhile keeps its older file.
        }
      } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert) != nullptr) {
        ++answered;
      }
    }
  }
}

bool TorrentCore::reset_disk_cache() {
  Impl& d = *impl_;
  bool changed = false;
  const CacheResetSizes sizes = cache_reset_sizes(cache_size_blocks(d.config));
  if (sizes.applies()) {
    const int cache_index = lt::setting_by_name("cache_size");
    if (cache_index >= 0) {
      for (int blocks : {sizes.temporary, sizes.target}) {
        changed = try_step([&] {
          lt::settings_pack pack;
          pack.set_int(cache_index, blocks);
          d.session->apply_settings(std::move(pack));
        }) || changed;
      }
    }
  }
  const bool clear_peers = env_switch_on("QUILLMERE_CACHE_RESET_CLEAR_PEERS");
  for (auto& [hash, handle] : d.all_handles()) {
    changed = try_step([&] { handle.flush_cache(); }) || changed;
    if (clear_peers) try_step([&] { handle.clear_peers(); });
  }
  log_cache_reset("target=" + std::to_string(sizes.target) + " temporary=" + std::to_string(sizes.temporary) +
                  " changed=" + (changed ? "1" : "0"));
  return changed;
}

void TorrentCore::shutdown() {
  impl_->trackers->stop();
  try {
    save_resume_data_all();
  } catch (const std::exception& e) {
    log_core(std::string("shutdown: resume data not saved: ") + e.what());
  }
}

std::set<std::string> TorrentCore::handles() const {
  std::lock_guard lock(impl_->handles_mutex);
  return {impl_->order.begin(), impl_->order.end()};
}

int TorrentCore::listen_port() const {
  try {
    return impl_->session->is_listening() ? impl_->session->listen_port() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<std::string> TorrentCore::listen_error() const { return impl_->listen_error; }

}  // namespace qm
