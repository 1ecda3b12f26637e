#pragma once
// A temporary portable root for one test: Data/ and Downloads/ live inside
// it, and the program's path functions point at it while it exists.
#include <QTemporaryDir>

#include <filesystem>
#include <string>

namespace qm::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  [[nodiscard]] std::filesystem::path path() const;
  [[nodiscard]] std::filesystem::path data() const { return path() / "Data"; }

 private:
  QTemporaryDir dir_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] int free_loopback_port();

}  // namespace qm::test
