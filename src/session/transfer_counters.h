#pragma once
// The window's all-time transfer counters of a torrent, which run ahead of
// the engine's own figures after a restart. Nothing when the window has none.
#include <cstdint>
#include <optional>
#include <string>

namespace qm {

class TransferCounters {
 public:
  virtual ~TransferCounters() = default;
  [[nodiscard]] virtual std::optional<std::int64_t> uploaded_counter(const std::string& info_hash) const = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> downloaded_counter(const std::string& info_hash) const = 0;

 protected:
  TransferCounters() = default;
  TransferCounters(const TransferCounters&) = default;
  TransferCounters& operator=(const TransferCounters&) = default;
};

}  // namespace qm
