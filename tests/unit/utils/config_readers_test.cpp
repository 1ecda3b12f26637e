/*
 * Checks the configuration readers against fixed tables. Each reader is given a raw value and must
 * return the cleaned value, or is given only a document and reads its dotted key, falling back to
 * defaults. One table of truth words is read through the strict reading, a security switch and a
 * display switch, which shows where their fallbacks differ. The last test checks that readers take
 * defaults, ranges and reading modes from the key table, that defaults tied to the portable root
 * are worked out again at each read, and that an unknown key aborts.
 */
#include "support/temp_root.h"
#include "utils/config_readers.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace qm {
namespace {

// Readers given a raw value: each row is a reader, the raw value and what
// it reads as.
struct ReaderRow {
  const char* name;
  // Brings readers of different result types to one signature so all rows fit one vector; the test
  // always passes an empty object as the config argument.
  std::function<Json(const Json& config, const RawValue& raw)> reader;
  // JSON text, parsed when the row runs; strings carry their own quotes, so "7200" is a number and
  // R"("x")" is a string.
  const char* raw;
  // Also JSON text. It is compared as a compact dump, so the kind of number must agree as well as
  // its value: "9.0" is a floating value and "3600" a whole one.
  const char* expected;
};

// Adapts a reader returning a string, bool, whole number or double to the row signature by boxing
// its result in Json; the reader is captured by value.
template <typename Reader>
std::function<Json(const Json&, const RawValue&)> wrap(Reader reader) {
  return [reader](const Json& config, const RawValue& raw) { return Json(reader(config, raw)); };
}

// The rows show three behaviours: case and spaces are folded, numbers are clamped or snapped to a
// step, and unreadable input falls back to a default. Font size 9.25 reads as 9.0 and 9.26 as 9.5,
// so a tie at the quarter rounds down to the half step; 13 clamps to 12.0 and 2 to 7.0. Menu scale
// 105 reads 100, 106 reads 110 and 500 clamps to 140.
TEST(ConfigReadersTest, raw_values_read_as_the_cleaned_value) {
  // The queue-finished reader also needs the queue name, so each queue gets its own adapter
  // instead of wrap.
  const auto queue_seed = [](const Json& c, const RawValue& r) { return read_queue_finished_action(c, "seed", r); };
  const auto queue_download = [](const Json& c, const RawValue& r) {
    return read_queue_finished_action(c, "download", r);
  };
  // An empty string and null are different raw values here. The speed-graph reader reads "" as
  // false but null as true, and the prevent-sleep reader reads null as false, so null takes each
  // reader's own default.
  const std::vector<ReaderRow> rows = {
      {"encryption", wrap(read_encryption), R"("PREFER")", R"("prefer")"},
      {"encryption", wrap(read_encryption), R"("none")", R"("require")"},
      {"disk_cache", wrap(read_disk_cache_reset_interval_sec), "7200", "3600"},
      {"disk_cache", wrap(read_disk_cache_reset_interval_sec), R"("x")", "60"},
      {"file_check", wrap(read_file_check_interval_sec), "3", "10"},
      {"file_check", wrap(read_file_check_interval_sec), R"("x")", "60"},
      {"file_check", wrap(read_file_check_interval_sec), "120", "120"},
      {"language", wrap(read_ui_language), R"("de")", R"("de")"},
      {"theme", wrap(read_ui_theme), R"(" Dark ")", R"("dark")"},
      {"theme", wrap(read_ui_theme), R"("blue")", R"("light")"},
      {"theme", wrap(read_ui_theme), "5", R"("light")"},
      {"font_size", wrap(read_ui_font_size), "9.25", "9.0"},
      {"font_size", wrap(read_ui_font_size), "9.26", "9.5"},
      {"font_size", wrap(read_ui_font_size), "13", "12.0"},
      {"font_size", wrap(read_ui_font_size), "2", "7.0"},
      {"font_size", wrap(read_ui_font_size), R"("10,5")", "10.5"},
      {"font_size", wrap(read_ui_font_size), R"("big")", "9.0"},
      {"menu_scale", wrap(read_ui_menu_scale), "105", "100"},
      {"menu_scale", wrap(read_ui_menu_scale), "106", "110"},
      {"menu_scale", wrap(read_ui_menu_scale), "500", "140"},
      {"menu_scale", wrap(read_ui_menu_scale), R"("x")", "100"},
      {"density", wrap(read_ui_active_table_density), R"("Compact")", R"("compact")"},
      {"density", wrap(read_ui_active_table_density), R"("tiny")", R"("normal")"},
      {"speed_graph", wrap(read_ui_show_speed_graph), R"("y")", "true"},
      {"speed_graph", wrap(read_ui_show_speed_graph), R"("disabled")", "false"},
      {"speed_graph", wrap(read_ui_show_speed_graph), R"("")", "false"},
      {"speed_graph", wrap(read_ui_show_speed_graph), "null", "true"},
      {"status_bar", wrap(read_ui_show_speed_status_bar), R"("n")", "true"},
      {"filter_bar", wrap(read_ui_show_status_filter_bar), "0", "false"},
      {"progress_bg", wrap(read_ui_show_status_progress_backgrounds), R"("off")", "false"},
      {"prevent_sleep", wrap(read_ui_prevent_sleep_while_running), R"("enable")", "true"},
      {"prevent_sleep", wrap(read_ui_prevent_sleep_while_running), "null", "false"},
      {"performance", wrap(read_ui_performance_profile), R"("STRONG")", R"("strong")"},
      {"performance", wrap(read_ui_performance_profile), R"("turbo")", R"("auto")"},
      {"import_batch", wrap(read_ui_import_batch_size), "0", "3"},
      {"import_batch", wrap(read_ui_import_batch_size), "50", "10"},
      {"import_batch", wrap(read_ui_import_batch_size), "-2", "1"},
      {"import_batch", wrap(read_ui_import_batch_size), R"("x")", "3"},
      {"transport", wrap(read_network_transport_mode), R"("tcp")", R"("tcp")"},
      {"transport", wrap(read_network_transport_mode), R"("x")", R"("both")"},
      {"mixed", wrap(read_network_mixed_mode_algorithm), R"("x")", R"("prefer_tcp")"},
      {"ipv4", wrap(read_network_force_ipv4_trackers), R"("y")", "true"},
      {"scan", wrap(read_security_scan_new_files), R"("n")", "false"},
      {"scan", wrap(read_security_scan_new_files), R"("whatever")", "true"},
      {"upload", wrap(read_security_virustotal_upload_on_unknown), R"("disable")", "false"},
      {"api_key", wrap(read_security_virustotal_api_key), R"("  k  ")", R"("k")"},
      {"block", wrap(read_security_block_unsafe_torrent_paths), "null", "true"},
      {"block", wrap(read_security_block_unsafe_torrent_paths), R"("0")", "false"},
      {"heartbeat", wrap(read_telemetry_heartbeat_enabled), R"("no")", "false"},
      {"heartbeat_interval", wrap(read_telemetry_heartbeat_interval_sec), "5", "60"},
      {"heartbeat_interval", wrap(read_telemetry_heartbeat_interval_sec), R"("x")", "300"},
      {"queue_seed", queue_seed, R"("Exit")", R"("exit")"},
      {"queue_download", queue_download, R"("restart")", R"("unset")"},
      {"notify_delay", wrap(read_queue_completion_notify_delay_sec), "-1", "0"},
      {"notify_behavior", wrap(read_queue_completion_notify_behavior), R"("exit")", R"("default")"},
      {"auto_backup", wrap(read_backup_auto_interval_minutes), "99999", "10080"},
      {"max_copies", wrap(read_backup_max_copies), "0", "1"},
      {"max_copies", wrap(read_backup_max_copies), R"("x")", "20"},
      {"on_exit", wrap(read_backup_create_on_exit), R"("n")", "true"},
      {"on_exit", wrap(read_backup_create_on_exit), R"("no")", "false"},
  };
  // The document is empty, so each result depends only on the raw value and the reader's built-in
  // defaults.
  const Json empty = Json::object();
  for (const ReaderRow& row : rows) {
    const Json raw = parse_json(row.raw);
    const Json got = row.reader(empty, raw);
    // Each mismatch is reported but does not stop the loop, so one run lists every failing row.
    EXPECT_EQ(dump_compact(got), dump_compact(parse_json(row.expected))) << row.name << " <- " << row.raw;
  }
}

// Reads a real document with no raw value. An unknown queue name ("anything") gets the download
// queue's value "exit", and the stored string "11,5" reads as 11.5 because a comma is taken as the
// decimal mark.
TEST(ConfigReadersTest, without_a_raw_value_the_document_is_read_and_missing_keys_give_defaults) {
  const Json config = parse_json(R"({"queue":{"on_seed_queue_finished":"notify","on_download_queue_finished":"exit"},
      "backup":{"max_copies":3},"ui":{"font_size":"11,5","language":"en"}})");
  EXPECT_EQ(read_queue_finished_action(config, "seed"), "notify");
  EXPECT_EQ(read_queue_finished_action(config, "anything"), "exit");
  EXPECT_EQ(read_backup_max_copies(config), 3);
  EXPECT_DOUBLE_EQ(read_ui_font_size(config), 11.5);
  EXPECT_EQ(read_ui_language(config), "en");

  // These defaults match the fallbacks that the first test reaches for unreadable raw input, such
  // as 60 for the file check, 3 for the import batch and 20 for max copies.
  const Json empty = Json::object();
  EXPECT_EQ(read_backup_max_copies(empty), 20);
  EXPECT_EQ(read_backup_auto_interval_minutes(empty), 0);
  EXPECT_TRUE(read_backup_create_on_exit(empty));
  EXPECT_EQ(read_disk_cache_reset_interval_sec(empty), 60);
  EXPECT_EQ(read_file_check_interval_sec(empty), 60);
  EXPECT_EQ(read_telemetry_heartbeat_interval_sec(empty), 300);
  EXPECT_EQ(read_queue_completion_notify_delay_sec(empty), 60);
  EXPECT_EQ(read_ui_import_batch_size(empty), 3);
  EXPECT_FALSE(read_security_scan_new_files(empty));
  EXPECT_TRUE(read_security_block_unsafe_torrent_paths(empty));
  // The window, the list and the launcher each had a theme reading of their
  // own, and the launcher's default was "dark"; the one reader gives the
  // table's default.
  EXPECT_EQ(read_ui_theme(empty), "light");
  // The stored "DARK" is lower-cased, so case folding applies to values read from the document as
  // well as to raw values.
  EXPECT_EQ(read_ui_theme(parse_json(R"({"ui":{"theme":"DARK"}})")), "dark");
  // The language default may be either of two values, so the test checks only that the result is
  // one of them.
  const std::string language = read_ui_language(empty);
  EXPECT_TRUE(language == "ru" || language == "en");
}

// One table of truth words, read three ways: the load pass and the engine
// (strict), the security switches and the display switches.
TEST(ConfigReadersTest, truth_words_are_read_the_same_everywhere) {
  // A truth value read through a strict reading, a security switch and a display switch.
  struct TruthRow {
    Json value;
    std::optional<bool> strict;  // nothing: the fallback
    bool security;               // with fallback false
    bool display;                // with fallback false
  };
  // Where security and display differ, their word lists show: "n" and "disable" are false to
  // security but true to display, while "maybe" is true to both. The number 2 is true and 0.0 is
  // false; null and an array are not recognised.
  const std::vector<TruthRow> rows = {
      {"1", true, true, true},          {" TRUE ", true, true, true},  {"y", true, true, true},
      {"enable", true, true, true},     {"Enabled", true, true, true}, {"n", false, false, true},
      {"disable", false, false, true},  {"off", false, false, false},  {"", false, false, false},
      {"maybe", std::nullopt, true, true}, {2, true, true, true},      {0.0, false, false, false},
      {nullptr, std::nullopt, false, false}, {Json::array(), std::nullopt, false, false},
  };
  // A key whose default is false, so the fallback config_bool takes from the key table equals
  // row.strict.value_or(false).
  const std::string key = "security.scan_new_files";  // default false
  for (const TruthRow& row : rows) {
    // Both fallbacks are tried, which shows an unrecognised value returns exactly the fallback and
    // a recognised one ignores it.
    for (const bool fallback : {false, true}) {
      EXPECT_EQ(truth_or(row.value, TruthReading::strict, fallback), row.strict.value_or(fallback)) << row.value;
    }
    EXPECT_EQ(read_security_scan_new_files(Json::object(), row.value), row.security) << row.value;
    EXPECT_EQ(read_ui_prevent_sleep_while_running(Json::object(), row.value), row.display) << row.value;
    // Passing the raw value makes config_bool read it instead of the document, through the same
    // strict table.
    EXPECT_EQ(config_bool(Json::object(), key, TruthReading::strict, row.value), row.strict.value_or(false))
        << row.value;
  }
  // The tolerant environment switches know the true words but "y".
  EXPECT_EQ(truth_of_word(" Enable ", TruthWords::environment), true);
  // "y" is not among the environment words, so the result is nullopt rather than false; the
  // caller's own fallback decides.
  EXPECT_EQ(truth_of_word("y", TruthWords::environment), std::nullopt);
}

TEST(ConfigReadersTest, readers_take_default_range_and_words_from_the_key_table) {
  // Keys absent from the defaults still have a row of their own.
  EXPECT_EQ(config_default("file_check_interval_sec"), 60);
  // Under the row's own reading, 0 reads as the default 3, the same as the import_batch row in the
  // first test.
  EXPECT_EQ(config_whole(Json::object(), "ui.import_batch_size", WholeReading::row, Json(0)), 3);
  // The number of backups to keep reads 0 as the default; the settings
  // reader clamps it.
  EXPECT_EQ(config_whole(Json::object(), "backup.max_copies", WholeReading::zero_is_default, Json(0)), 20);
  EXPECT_EQ(read_backup_max_copies(Json::object(), Json(0)), 1);
  // Defaults that depend on the portable root are computed at each read.
  const std::string elsewhere = config_text(Json::object(), "save_path");
  {
    // TempRoot sets up a portable root for its scope. While it exists, the save path default is
    // its Downloads folder, and once it is destroyed the default is again the value read before.
    test::TempRoot root;
    EXPECT_EQ(config_text(Json::object(), "save_path"), path_text(root.path() / "Downloads"));
  }
  EXPECT_EQ(config_text(Json::object(), "save_path"), elsewhere);
  // A key without a row is a programming error.
  EXPECT_DEATH((void)config_text(Json::object(), "no.such.key"), "configuration key without a row: no.such.key");
}

}  // namespace
}  // namespace qm
