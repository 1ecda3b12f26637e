/*
 * Writes the application's log lines. Each public entry checks its environment switch on every
 * call, and every line that passes goes through write_app_log, which masks secrets and appends to
 * app.log in the data folder under one process-wide file lock. log_diag adds a de-duplication
 * table keyed by the exact message text, guarded by its own mutex and pruned only when it grows
 * large. Failures while writing are swallowed, so a caller never sees an error from logging.
 */
#include "utils/app_log.h"

#include "utils/config_reading.h"
#include "utils/portable_paths.h"
#include "utils/text.h"
#include "utils/url_secrets.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <unordered_map>

namespace qm {

namespace {

using Clock = std::chrono::steady_clock;

struct DedupState {
  std::mutex mutex;
  std::unordered_map<std::string, Clock::time_point> last_written;
};

DedupState& dedup() {
  static DedupState state;
  return state;
}

// A repeat of the same text within 20 s is dropped. Entries older than 600 s are forgotten, but
// only once the table holds more than 2000.
constexpr auto kDedupWindow = std::chrono::seconds(20);
constexpr auto kDedupForget = std::chrono::seconds(600);
constexpr std::size_t kDedupPruneAbove = 2000;

std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

// Every line passes the secret mask: tracker URLs and magnet links reach the
// log from many places, and a passkey must reach none of them.
void write_app_log(std::string_view line) {
  // Any exception from building the path, masking or writing is discarded, and the line is lost.
  try {
    append_line_to_file(path_text(data_path({"app.log"})), mask_secrets_in_text(line));
  } catch (...) {
  }
}

}  // namespace

bool env_switch_on(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  // Exactly "1" turns any name on, listed or not. Other values count only for a switch the table
  // marks tolerant.
  if (std::string_view(value) == "1") return true;
  const auto known = std::find_if(ENVIRONMENT_SWITCHES.begin(), ENVIRONMENT_SWITCHES.end(),
                                  [name](const EnvironmentSwitch& entry) { return entry.name == name; });
  return known != ENVIRONMENT_SWITCHES.end() && known->tolerant &&
         truth_of_word(value, TruthWords::environment).value_or(false);
}

bool logging_enabled() { return env_switch_on("QUILLMERE_LOG"); }

std::string log_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

void append_line_to_file(const std::string& path_utf8, std::string_view line) {
  std::lock_guard lock(file_mutex());
  const fs::path path = path_from_text(path_utf8);
  std::error_code ec;
  // A failure to create the folder is ignored here. It shows up as the open failure below, which
  // drops the line.
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) return;
  out << line << '\n';
}

void log_line(std::string_view message) {
  if (message.empty() || !logging_enabled()) return;
  write_app_log("[" + log_time_stamp() + "] " + std::string(message));
}

void log_core(std::string_view message) {
  if (message.empty() || !logging_enabled()) return;
  write_app_log("[core] " + std::string(message));
}

void log_tracker(std::string_view message) {
  if (message.empty() || !logging_enabled()) return;
  write_app_log("[tracker] " + std::string(message));
}

void log_cache_reset(std::string_view message) {
  if (message.empty()) return;
  if (!logging_enabled() && !env_switch_on("QUILLMERE_CACHE_LOG")) return;
  write_app_log("[" + log_time_stamp() + "] [cache-reset] " + std::string(message));
}

bool diag_enabled() {
  return env_switch_on("QUILLMERE_DIAG") || env_switch_on("QUILLMERE_PATH_TRACE") ||
         env_switch_on("QUILLMERE_CREATE_DIAG") || env_switch_on("QUILLMERE_TRACKER_DIAG") ||
         env_switch_on("QUILLMERE_SEED_DIAG");
}

bool log_diag(std::string_view message) {
  // This is checked before the table is touched, so calls made while logging is off leave no
  // entries.
  if (message.empty() || !(logging_enabled() || diag_enabled())) return false;
  auto& state = dedup();
  {
    std::lock_guard lock(state.mutex);
    const auto now = Clock::now();
    if (state.last_written.size() > kDedupPruneAbove) {
      std::erase_if(state.last_written, [&](const auto& entry) { return now - entry.second > kDedupForget; });
    }
    const std::string key(message);
    auto it = state.last_written.find(key);
    // A suppressed repeat does not refresh the time: a message sent every 5 s is written at 0, 20,
    // 40 s and so on.
    if (it != state.last_written.end() && now - it->second < kDedupWindow) return false;
    state.last_written[key] = now;
  }
  // Written after the de-duplication lock is released, so the file lock is never taken while that
  // lock is held.
  write_app_log("[" + log_time_stamp() + "] " + std::string(message));
  return true;
}

void reset_log_dedup_for_tests() {
  auto& state = dedup();
  std::lock_guard lock(state.mutex);
  state.last_written.clear();
}

}  // namespace qm
