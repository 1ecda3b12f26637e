#pragma once
// The torrent cap every add path asks before adding, and applies again
// after the engine added a torrent (a magnet whose dialog opened before
// another add finished may arrive over the cap). A refusal tells the user
// the cap and how to raise it; it never passes silently.
#include "session/capacity/performance_presets.h"
#include "utils/json.h"

#include <cstddef>
#include <string>

namespace qm {

class EngineHost;
class SessionPersistence;
struct ListRuntimeState;

// Where a refusal is shown: the window's warning box titled dialog_error.
class TorrentLimitNotice {
 public:
  virtual ~TorrentLimitNotice() = default;
  // `text` states the cap; `raise_hint` says how to raise it.
  virtual void torrent_limit_reached(const std::string& text, const std::string& raise_hint) = 0;

 protected:
  TorrentLimitNotice() = default;
  TorrentLimitNotice(const TorrentLimitNotice&) = default;
  TorrentLimitNotice& operator=(const TorrentLimitNotice&) = default;
};

// The way up from a cap: a larger manual cap while the cap is under 1,500,
// the large-library preset where the machine carries it, else nothing more
// than removing torrents. Localised.
[[nodiscard]] std::string torrent_limit_raise_hint(int limit, std::int64_t max_total_torrents,
                                                   const SystemCapacity& capacity, const std::string& language);

class TorrentCap final {
 public:
  // Every reference must outlive this object; `session` may be null.
  TorrentCap(const Json& config, ListRuntimeState& runtime, EngineHost& engines, SessionPersistence* session,
             const CapacityProbe& capacity, TorrentLimitNotice& notice);

  [[nodiscard]] int _max_torrents_limit() const;
  // The largest of the session entries and the torrents of the last snapshot.
  [[nodiscard]] std::size_t _current_torrent_count() const;
  // Room for `count` more (at least 1); when refused and asked, the notice.
  bool _can_add_torrents(int count = 1, bool show_warning = true);
  // After the engine added `info_hash`: true when it may stay; otherwise it
  // is removed from the engine (files kept), its session entry and holds
  // are dropped, and the notice is shown when asked.
  bool _enforce_torrent_limit_for_added(const std::string& info_hash, bool show_warning = true);

 private:
  void warn(int limit);

  const Json& config_;
  ListRuntimeState& runtime_;
  EngineHost& engines_;
  SessionPersistence* session_;
  const CapacityProbe& capacity_;
  TorrentLimitNotice& notice_;
};

}  // namespace qm
