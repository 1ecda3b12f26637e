#pragma once
// The text a user reads for an engine failure: the first line of the
// engine's message (its trace stays in the log), in the interface language
// where the message is one the engine is known to send.
#include <string>

namespace qm {

[[nodiscard]] std::string engine_error_text(const std::string& message, const std::string& language);

// A torrent's storage error (the `error` of its status record) in the
// interface language: the engine's known failures through the catalog, with
// the file they concern kept; any other text as the engine gave it.
[[nodiscard]] std::string torrent_error_reason(const std::string& error, const std::string& language);

}  // namespace qm
