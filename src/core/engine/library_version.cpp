/*
 * Returns the version text of the linked libtorrent library.
 */
#include "core/engine/library_version.h"

#include <libtorrent/version.hpp>

namespace qm {

std::string engine_library_version() { return lt::version(); }

}  // namespace qm
