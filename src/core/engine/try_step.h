#pragma once
// One step of a library operation whose failure must not stop the steps
// after it: true when it ran, false when it threw (the failure is dropped).
#include <exception>

namespace qm::engine {

template <typename Step>
bool try_step(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qm::engine
