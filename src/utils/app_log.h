#pragma once
// The application log, Data/app.log. Off unless QUILLMERE_LOG is "1".
// Writing never throws: a line that cannot be written is dropped.
#include <array>
#include <string>
#include <string_view>

namespace qm {

// The environment switches the program reads. A switch is on when its
// variable is exactly "1"; a tolerant one is also on at true, yes, on,
// enable or enabled (trimmed, any case). The engine process inherits the
// environment, so a switch set before start reaches both processes.
struct EnvironmentSwitch {
  std::string_view name;
  bool tolerant = false;
};
inline constexpr std::array<EnvironmentSwitch, 10> ENVIRONMENT_SWITCHES = {{
    {"QUILLMERE_LOG", false},
    {"QUILLMERE_DIAG", false},
    {"QUILLMERE_PATH_TRACE", false},
    {"QUILLMERE_CREATE_DIAG", false},
    {"QUILLMERE_TRACKER_DIAG", true},
    {"QUILLMERE_SEED_DIAG", false},
    {"QUILLMERE_CACHE_LOG", false},
    {"QUILLMERE_CACHE_RESET_CLEAR_PEERS", false},
    {"QUILLMERE_CACHE_RESET_ALLOW_ACTIVE", false},
    {"QUILLMERE_LAG_LOG", false},
}};

// Whether an environment switch is on, by the rule above (a name missing
// from the table is on only at "1").
[[nodiscard]] bool env_switch_on(const char* name);

[[nodiscard]] bool logging_enabled();

// "[2026-01-31 23:59:01] message" when logging is on.
void log_line(std::string_view message);
// "[core] message", no time stamp: the engine's lines.
void log_core(std::string_view message);
// "[tracker] message", no time stamp: tracker diagnostics.
void log_tracker(std::string_view message);
// "[time] [cache-reset] message".
void log_cache_reset(std::string_view message);

// Diagnostic lines are de-duplicated: the same text is written at most once
// every 20 s. Returns whether the line was written.
bool log_diag(std::string_view message);
// Whether any of the window's diagnostic switches is on.
[[nodiscard]] bool diag_enabled();

// The local time stamp of the log lines: "2026-01-31 23:59:01".
[[nodiscard]] std::string log_time_stamp();

// Appends one raw line (a newline is added) to a file, creating its folder.
void append_line_to_file(const std::string& path_utf8, std::string_view line);

// Test seam: forget the de-duplication memory.
void reset_log_dedup_for_tests();

}  // namespace qm
