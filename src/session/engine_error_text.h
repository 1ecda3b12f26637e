#pragma once
// The text a user reads for an engine failure: the first line of the
// engine's message (its trace stays in the log), in the interface language
// where the message is one the engine is known to send.
#include <string>

namespace qm {

[[nodiscard]] std::string engine_error_text(const std::string& message, const std::string& language);

}  // namespace qm
