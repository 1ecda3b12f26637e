#pragma once
// Failures of the bridge to the engine process. Their texts are fixed: the
// window recognises a dead engine process by CoreProcessNotRunning (or by its
// text when only the message survives).
#include <stdexcept>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view CORE_NOT_RUNNING_TEXT = "Core process is not running.";
inline constexpr std::string_view CORE_BUSY_LOCK_TIMEOUT_TEXT = "Core busy lock timeout.";
inline constexpr std::string_view CORE_RESPONSE_TIMEOUT_TEXT = "Core response timeout.";
inline constexpr std::string_view CORE_FAILED_TO_START_TEXT = "Core process failed to start.";
inline constexpr std::string_view CORE_FAILED_TO_INITIALIZE_TEXT = "Core failed to initialize";

// Every failure of an exchange with the engine process.
class CoreBridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CoreProcessNotRunning final : public CoreBridgeError {
 public:
  CoreProcessNotRunning() : CoreBridgeError(std::string(CORE_NOT_RUNNING_TEXT)) {}
};

// The lock or the response did not come in time.
class CoreTimeoutError final : public CoreBridgeError {
 public:
  using CoreBridgeError::CoreBridgeError;
};

// The engine answered with ok false. what() is the whole error text: the
// message, a line break and where it happened.
class CoreCommandError final : public CoreBridgeError {
 public:
  using CoreBridgeError::CoreBridgeError;
  // The first line of the error text: the failure's own message.
  [[nodiscard]] std::string message() const {
    const std::string text = what();
    return text.substr(0, text.find('\n'));
  }
};

// The engine process could not be started or its engine was not built.
class CoreStartError final : public CoreBridgeError {
 public:
  using CoreBridgeError::CoreBridgeError;
};

}  // namespace qm
