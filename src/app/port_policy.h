#pragma once
// The listen port of this run, fixed before the engine starts.
#include <functional>
#include <string_view>

#include "utils/json.h"

namespace qm {

inline constexpr int MIN_LISTEN_PORT = 1024;
inline constexpr int MAX_LISTEN_PORT = 65535;
inline constexpr int DEFAULT_LISTEN_PORT = 6881;
// Range of the port drawn at every start in random_startup mode.
inline constexpr int RANDOM_STARTUP_PORT_MIN = 10000;
inline constexpr int RANDOM_STARTUP_PORT_MAX = 65535;

// Draws a number uniformly from [low, high].
using PortDraw = std::function<int(int low, int high)>;

// Rewrites `listen_interfaces` for this run from `network.incoming_port`
// (modes manual, generate, random_startup) and writes the section back as
// exactly the normalised mode and value. On any failure the document is left
// as it was. The random port comes from the system's secure random source.
void _apply_startup_port_policy(Json& config);
// The same with the random draw supplied by the caller.
void apply_startup_port_policy(Json& config, const PortDraw& draw);

// The number after the last colon of `listen_interfaces` that is followed by
// digits, when it lies within 1024-65535; else 6881.
[[nodiscard]] int listen_port_from_interfaces(std::string_view listen_interfaces);

}  // namespace qm
