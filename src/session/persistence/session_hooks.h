#pragma once
// The window's calls into session persistence: loading the active
// profile's entries, restoring them into the engine and saving them. Each
// may be left empty (nothing happens).
#include <functional>

namespace qm {

struct SessionHooks {
  std::function<void()> load;     // construction: entries of the active profile
  std::function<void()> restore;  // the engine is ready: add every stored torrent again
  std::function<void()> persist;  // the session timer, the close paths and the shutdown
};

}  // namespace qm
