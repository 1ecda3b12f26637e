#pragma once
// Version of the BitTorrent library the engine is built with, for
// diagnostics; callers need no library headers.
#include <string>

namespace qm {

[[nodiscard]] std::string engine_library_version();

}  // namespace qm
