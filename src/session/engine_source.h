#pragma once
// Where a part finds the engine the window holds right now. The window
// replaces its engine on an in-place restart, so nobody keeps an engine
// between calls: they ask their source every time.
#include "core/engine_interface.h"

namespace qm {

class EngineSource {
 public:
  virtual ~EngineSource() = default;
  [[nodiscard]] virtual EngineInterface& engine() const = 0;

 protected:
  EngineSource() = default;
  EngineSource(const EngineSource&) = default;
  EngineSource& operator=(const EngineSource&) = default;
};

// One engine that never changes (tools and tests that hold their own).
class FixedEngineSource final : public EngineSource {
 public:
  explicit FixedEngineSource(EngineInterface& engine) : engine_(&engine) {}
  [[nodiscard]] EngineInterface& engine() const override { return *engine_; }
  void set(EngineInterface& engine) { engine_ = &engine; }

 private:
  EngineInterface* engine_;
};

}  // namespace qm
