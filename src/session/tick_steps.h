#pragma once
// The tick's steps that need no widget, in the order the window adds them:
// the snapshot, the display names and the sort, the statuses by hash, the
// zero-activity watch and the holds.
#include "session/refresh_rules.h"
#include "session/refresh_tick.h"

#include <string_view>

namespace qm {

class EngineHost;
class SessionPersistence;
struct ListRuntimeState;

// Notices a dead engine process, takes the snapshot and drops the torrents
// still being added.
class SnapshotStep final : public TickStep {
 public:
  SnapshotStep(EngineHost& engines, ListRuntimeState& runtime) : engines_(engines), runtime_(runtime) {}
  [[nodiscard]] std::string_view name() const override { return "snapshot"; }
  void run(TickState& state) override;

 private:
  EngineHost& engines_;
  ListRuntimeState& runtime_;
};

// Resolves each torrent's display name once per tick and sorts by it.
class SortStep final : public TickStep {
 public:
  // `session` may be null: the engine's names are used.
  SortStep(ListRuntimeState& runtime, SessionPersistence* session) : runtime_(runtime), session_(session) {}
  [[nodiscard]] std::string_view name() const override { return "sort"; }
  void run(TickState& state) override;

 private:
  ListRuntimeState& runtime_;
  SessionPersistence* session_;
};

// Records the snapshot by hash (`_status_by_hash`).
class StatusRecordStep final : public TickStep {
 public:
  explicit StatusRecordStep(ListRuntimeState& runtime) : runtime_(runtime) {}
  [[nodiscard]] std::string_view name() const override { return "statuses"; }
  void run(TickState& state) override;

 private:
  ListRuntimeState& runtime_;
};

// Counts ticks in which nothing moves; logs the engine's diagnostics (debug
// mode) and asks for a re-announce of every torrent, each at its interval.
class IdleWatchStep final : public TickStep {
 public:
  IdleWatchStep(EngineHost& engines, bool debug) : engines_(engines), debug_(debug) {}
  [[nodiscard]] std::string_view name() const override { return "idle_watch"; }
  void run(TickState& state) override;
  [[nodiscard]] int idle_ticks() const { return watch_.idle_ticks(); }

 private:
  EngineHost& engines_;
  bool debug_ = false;
  ZeroActivityWatch watch_;
};

// Re-applies the user's and the queue's holds to what the engine reports.
class HoldsStep final : public TickStep {
 public:
  HoldsStep(EngineHost& engines, ListRuntimeState& runtime) : engines_(engines), runtime_(runtime) {}
  [[nodiscard]] std::string_view name() const override { return "holds"; }
  void run(TickState& state) override;
  // What other parts decide first about each torrent (the recheck tracker); null: nothing.
  void set_exceptions(HoldExceptions* exceptions) { exceptions_ = exceptions; }

 private:
  EngineHost& engines_;
  ListRuntimeState& runtime_;
  HoldExceptions* exceptions_ = nullptr;
};

}  // namespace qm
