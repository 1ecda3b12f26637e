#pragma once
// The engine process's side of the protocol: one request record executed on
// an engine, giving the result value of the response. Arguments are read by
// name; a missing (or null) argument takes the engine's default, one of the
// wrong type fails the request.
#include <string_view>
#include <vector>

#include "core/engine_interface.h"
#include "utils/json.h"

namespace qm {

// Throws std::invalid_argument for a command outside the table ("Unknown
// command: {cmd}") or a malformed argument, and lets the engine's own
// failures through.
[[nodiscard]] Json dispatch_command(EngineInterface& engine, std::string_view command, const Json& request);

// get_pieces with its arguments read as the table reads them; the engine
// process writes this answer without a document (core/piece_wire.h).
[[nodiscard]] std::vector<PieceRecord> dispatch_get_pieces(EngineInterface& engine, const Json& request);

// Whether the engine process knows how to execute a command.
[[nodiscard]] bool has_dispatcher(std::string_view command);

}  // namespace qm
