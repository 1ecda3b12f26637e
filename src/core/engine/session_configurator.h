#pragma once
// Builds the session and applies the configuration to it: the settings pack
// with the client fingerprint and the disk back-end, listen and outgoing
// interfaces, proxy, global rate limits and the disk-cache size. Keeps the
// listen facts the diagnostics report.
#include "core/engine/engine_options.h"
#include "core/engine/library_fwd.h"
#include "core/engine/session_settings_plan.h"
#include "utils/json.h"

#include <memory>
#include <optional>
#include <string>

namespace qm::engine {

class SessionConfigurator final {
 public:
  explicit SessionConfigurator(const TorrentCoreOptions& options);
  ~SessionConfigurator();
  SessionConfigurator(const SessionConfigurator&) = delete;
  SessionConfigurator& operator=(const SessionConfigurator&) = delete;

  // Creates the session with the fingerprint (a plain one when the library
  // refuses it) and applies every setting; throws std::runtime_error when the
  // engine library cannot make a session at all.
  [[nodiscard]] std::unique_ptr<libtorrent::session> create_session(const Json& config);
  // Takes the default limits from the configuration and re-applies every
  // setting; the limits themselves follow with restore_global_limits.
  void apply(libtorrent::session& session, const Json& config);
  // The tracker diagnostic line of a new configuration document.
  void note_config_update(const Json& config) const;

  // KiB/s; 0 or less = unlimited.
  static void set_global_limits(libtorrent::session& session, int dl_kb, int ul_kb);
  void restore_global_limits(libtorrent::session& session) const;
  // Applies the temporary cache size and then the target again (when the
  // temporary one is smaller); true when either applied.
  static bool cycle_cache_size(libtorrent::session& session, const CacheResetSizes& sizes);

  // The listen interfaces last applied.
  [[nodiscard]] const std::string& listen_interfaces_used() const { return listen_interfaces_used_; }
  // Set when the session was not listening after construction.
  [[nodiscard]] const std::optional<std::string>& listen_error() const { return listen_error_; }

 private:
  NetworkFacts network_facts(const Json& config);
  SessionPlan current_plan(const Json& config);
  void apply_plan(libtorrent::session& session, const SessionPlan& plan);
  void apply_proxy(libtorrent::session& session, const ProxyPlan& proxy);
  void check_listen_port(libtorrent::session& session, const SessionPlan& plan);
  void take_default_limits(const Json& config);

  TorrentCoreOptions options_;
  std::optional<bool> ipv6_route_;  // probed once per engine
  int default_dl_kb_ = 0;
  int default_ul_kb_ = 0;
  std::optional<std::string> listen_error_;
  std::string listen_interfaces_used_;
  bool auto_ipv4_logged_ = false;
  bool port_mismatch_logged_ = false;
};

}  // namespace qm::engine
