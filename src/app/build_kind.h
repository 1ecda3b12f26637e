#pragma once

namespace qm {

// This executable is the packaged program: the engine library is linked in,
// so there is no separate load check and no in-process engine fallback.
inline constexpr bool IS_PACKAGED_BUILD = true;

}  // namespace qm
