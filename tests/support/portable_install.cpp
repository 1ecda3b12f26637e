/*
 * Builds a throw-away portable install for tests: a temporary directory holding a copy of the
 * application's executable and its assets, plus a state database seeded with a configuration that
 * keeps the engine on loopback. launch starts copies of that executable from the directory with an
 * environment fixed in the constructor, keeps each QProcess and hands out a raw pointer to it;
 * stop_all and the destructor end them. The log helpers reread the application's log file on each
 * call, so waiting on log text is polling.
 */
#include "support/portable_install.h"

#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/loopback_config.h"
#include "support/wait.h"
#include "utils/json.h"
#include "utils/portable_paths.h"
#include "utils/state_db.h"

namespace qm::test {

namespace {

std::string unique_user_name() {
  static std::atomic<int> counter{0};
  // Process id plus a counter per test process, so parallel test processes and several installs in
  // one process get different names: the third install in process 4242 is qmtest_4242_2.
  return "qmtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

}  // namespace

PortableInstall::PortableInstall() : environment_(QProcessEnvironment::systemEnvironment()) {
  ensure_core_application();
  environment_.insert("QT_QPA_PLATFORM", "offscreen");
  environment_.insert("QUILLMERE_LOG", "1");
  // Of the two user-name variables only USER remains, set to a name unique to this install.
  environment_.remove("USERNAME");
  environment_.insert("USER", QString::fromStdString(unique_user_name()));
  // If the temporary directory could not be made, ready_ stays false and nothing is copied.
  if (!dir_.isValid()) return;
  std::error_code ec;
  const fs::path exe = path_from_text(QUILLMERE_EXE);
  // Overwrites any earlier copy; a failed copy leaves ready_ false.
  fs::copy_file(exe, executable(), fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  const fs::path assets = exe.parent_path() / "assets";
  // Assets are copied only when they sit beside the executable; when they do not, is_directory
  // clears ec, so their absence is no failure.
  if (fs::is_directory(assets, ec)) fs::copy(assets, root() / "assets", fs::copy_options::recursive, ec);
  // Short-circuits: the configuration is written only when every copy succeeded.
  ready_ = !ec && seed_loopback_only_config();
}

// Every launch gets a configuration that keeps the engine on this machine:
// no DHT, LSD, UPnP, NAT-PMP or PEX, a random listen port so parallel tests
// never collide, online services pointed at a closed loopback port, and the
// per-user secret key inside the temporary root. Opened targets are added
// directly: nobody is there to answer the add dialog.
bool PortableInstall::seed_loopback_only_config() {
  // Set in environment_, so it applies to every later launch and not to the test process.
  environment_.insert("XDG_CONFIG_HOME", QString::fromStdString(path_text(root() / "xdg-config")));
  environment_.insert("QUILLMERE_SERVICE_BASE", "http://127.0.0.1:9");
  Json config = loopback_config();
  // Replaces the network section wholesale; the listen port from loopback_config stays in
  // listen_interfaces.
  config["network"] = Json{{"incoming_port", Json{{"mode", "random_startup"}, {"value", 6881}}}};
  config["telemetry"] = Json{{"enabled", false}};
  config["updates"] = Json{{"enabled", false}};
  config["ui"]["show_add_dialog"] = false;
  try {
    // Any exception from the write leaves the install not ready.
    write_state_value(STATE_KEY_CONFIG, config, root() / "Data" / "app.db");
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

PortableInstall::~PortableInstall() { stop_all(); }

std::filesystem::path PortableInstall::root() const { return path_from_text(dir_.path().toStdString()); }

QProcess* PortableInstall::launch(const std::vector<std::string>& args, ProcessGroup group) {
  auto process = std::make_unique<QProcess>();
  // setpgid(0, 0) runs in the child before exec and makes it the leader of a new process group.
  if (group == ProcessGroup::own) process->setChildProcessModifier([] { ::setpgid(0, 0); });
  process->setProgram(QString::fromStdString(path_text(executable())));
  QStringList arguments;
  for (const std::string& arg : args) arguments << QString::fromStdString(arg);
  process->setArguments(arguments);
  process->setWorkingDirectory(QString::fromStdString(path_text(root())));
  process->setProcessEnvironment(environment_);
  process->start();
  // A process that fails to start within 10 s is destroyed here and nullptr returned; a started
  // one is owned by processes_, so the pointer stays valid until the install is destroyed.
  if (!process->waitForStarted(10000)) return nullptr;
  processes_.push_back(std::move(process));
  return processes_.back().get();
}

std::string PortableInstall::app_log() const {
  // Read whole in binary; a missing log gives an empty string.
  std::ifstream in(app_log_path(), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int PortableInstall::log_count(const std::string& text) const { return count_of(app_log(), text); }

std::int64_t PortableInstall::engine_pid() const {
  const std::string log = app_log();
  const std::string marker = "Core process started pid=";
  // rfind takes the last start in the log, so after a relaunch the newest pid wins; stoll reads
  // the digits after the marker and stops at the first non-digit. 0 when there is no marker or no
  // number.
  const std::size_t at = log.rfind(marker);
  if (at == std::string::npos) return 0;
  try {
    return std::stoll(log.substr(at + marker.size()));
  } catch (const std::exception&) {
    return 0;
  }
}

bool PortableInstall::wait_for_log(const std::string& text, int count,
                                   std::chrono::milliseconds timeout) const {
  // Rereads the whole log on each poll.
  return wait_until([&] { return log_count(text) >= count; }, timeout);
}

bool PortableInstall::wait_for_exit(QProcess& process, std::chrono::milliseconds timeout) {
  // Checked first because waitForFinished returns false for a process that is not running.
  if (process.state() == QProcess::NotRunning) return true;
  return process.waitForFinished(static_cast<int>(timeout.count()));
}

void PortableInstall::stop_all() {
  for (auto& process : processes_) {
    // Processes are stopped but not removed, so pointers from launch stay valid; each gets
    // terminate and 5 s, then kill and 5 s more.
    if (process->state() == QProcess::NotRunning) continue;
    process->terminate();
    if (!process->waitForFinished(5000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
}

int count_of(const std::string& haystack, const std::string& needle) {
  // An empty needle would match at every position without advancing, so it counts 0.
  if (needle.empty()) return 0;
  int count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace qm::test
