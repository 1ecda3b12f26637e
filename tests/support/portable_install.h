#pragma once
// A throw-away portable installation of the real executable: the built
// quillmere and its assets copied into a temporary root, so that Data/ and
// its app.log belong to one test. Every process started through it is ended
// when it goes away.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qm::test {

class PortableInstall {
 public:
  PortableInstall();
  ~PortableInstall();
  PortableInstall(const PortableInstall&) = delete;
  PortableInstall& operator=(const PortableInstall&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] std::filesystem::path root() const;
  [[nodiscard]] std::filesystem::path executable() const { return root() / "quillmere"; }
  [[nodiscard]] std::filesystem::path app_log_path() const { return root() / "Data" / "app.log"; }

  // The environment of every launch: offscreen platform, logging on and a
  // user name of its own, so the hand-off server never meets another test's.
  [[nodiscard]] QProcessEnvironment& environment() { return environment_; }

  // Where a launched process lives: in the tests' own process group, or at
  // the head of a group of its own, as a terminal puts a command it starts
  // (a signal to that group then reaches the window and its engine, not the
  // tests).
  enum class ProcessGroup { shared, own };

  // Starts the executable with `args`; nothing when it does not start.
  QProcess* launch(const std::vector<std::string>& args, ProcessGroup group = ProcessGroup::shared);

  // The whole app.log ("" while it does not exist).
  [[nodiscard]] std::string app_log() const;
  // Waits (bounded) until app.log contains `text` at least `count` times.
  bool wait_for_log(const std::string& text, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  [[nodiscard]] int log_count(const std::string& text) const;
  // The engine process the launcher logged as started last; 0 when none.
  [[nodiscard]] std::int64_t engine_pid() const;

  // Waits (bounded) for the process to end; false when it is still running.
  static bool wait_for_exit(QProcess& process, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Ends every process started here that is still running.
  void stop_all();

 private:
  bool seed_loopback_only_config();

  QTemporaryDir dir_;
  bool ready_ = false;
  QProcessEnvironment environment_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

// Occurrences of `needle` in `haystack`.
[[nodiscard]] int count_of(const std::string& haystack, const std::string& needle);

}  // namespace qm::test
