#pragma once
// Sets (or unsets) an environment variable for the lifetime of the object
// and restores the previous value afterwards.
#include <optional>
#include <string>

namespace qm::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace qm::test
