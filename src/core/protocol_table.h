#pragma once
// The request protocol between the window and the engine process: one row
// per command with how long the bridge waits for the answer, how long it
// waits for the lock when another exchange runs, and what the caller gets
// when the exchange fails. The bridge and the engine process's dispatch both
// follow this table.
#include <chrono>
#include <optional>
#include <span>
#include <string_view>

namespace qm {

enum class FailureResult {
  raised,   // the failure reaches the caller as an error
  neutral,  // the command's neutral value: false, nothing, an empty list or record
  cached,   // the last good answer
  ignored,  // commands without a result: the failure is dropped
};

struct CommandSpec {
  std::string_view name;
  std::chrono::milliseconds timeout;
  std::optional<std::chrono::milliseconds> lock_wait;  // nothing: wait as long as needed
  FailureResult on_failure;
};

[[nodiscard]] std::span<const CommandSpec> command_table();
// Nothing for a name outside the table.
[[nodiscard]] const CommandSpec* find_command(std::string_view name);
// The row of a known command; throws std::out_of_range otherwise.
[[nodiscard]] const CommandSpec& command_spec(std::string_view name);

}  // namespace qm
