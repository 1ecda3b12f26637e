// The row menu's enablement over the selection and the torrents' states,
// and what a rename and a per-torrent limit accept.
#include "session/actions/context_menu_rules.h"
#include "session/actions/edit_rules.h"
#include "session/list_runtime_state.h"
#include "session/queue/download_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

using E = RowMenuEntry;

// The enabled entries as one text, in menu order: "pin open_file ...".
std::string enabled_text(const MenuPlan& plan) {
  static const char* const names[] = {"pin",    "open_file", "open_folder",  "copy_magnet", "resume", "pause",
                                      "stop",   "queue",     "limits",       "limits_reset", "remove", "remove_files",
                                      "change_path", "show_path", "properties", "scan"};
  std::string out;
  for (std::size_t i = 0; i < ROW_MENU_ENTRY_COUNT; ++i) {
    if (plan.enabled[i]) out += (out.empty() ? "" : " ") + std::string(names[i]);
  }
  return out;
}

TEST(RowMenuRulesTest, enables_entries_by_selection_and_states) {
  const MenuTarget plain{};
  MenuTarget removed{};
  removed.removed = true;
  MenuTarget limited{};
  limited.has_limits = true;
  struct Case {
    const char* what;
    std::vector<MenuTarget> targets;
    std::string enabled;
  };
  const Case cases[] = {
      {"nothing", {}, ""},
      {"one running",
       {plain},
       "pin open_file open_folder copy_magnet resume pause stop queue limits remove remove_files show_path properties "
       "scan"},
      {"one with limits",
       {limited},
       "pin open_file open_folder copy_magnet resume pause stop queue limits limits_reset remove remove_files "
       "show_path properties scan"},
      {"one removed", {removed}, "copy_magnet resume remove change_path show_path"},
      {"several", {plain, plain}, "copy_magnet resume pause stop limits remove remove_files show_path"},
      {"several, one with limits",
       {plain, limited},
       "copy_magnet resume pause stop limits limits_reset remove remove_files show_path"},
      {"several, one removed", {plain, removed}, "copy_magnet resume remove show_path"},
      {"several removed", {removed, removed}, "copy_magnet resume remove change_path show_path"},
  };
  for (const Case& c : cases) EXPECT_EQ(enabled_text(context_menu_plan(c.targets)), c.enabled) << c.what;
}

TEST(RowMenuRulesTest, toggles_name_the_first_targets_state) {
  MenuTarget t{};
  EXPECT_EQ(context_menu_plan({t}).pin_key, "ctx_pin");
  EXPECT_EQ(context_menu_plan({t}).queue_key, "ctx_queue_download_add");
  t.pinned = true;
  t.in_download_queue = true;
  EXPECT_EQ(context_menu_plan({t}).pin_key, "ctx_unpin");
  EXPECT_EQ(context_menu_plan({t}).queue_key, "ctx_queue_download_remove");
  t.complete = true;
  EXPECT_EQ(context_menu_plan({t}).queue_key, "ctx_queue_seed_add") << "a complete torrent offers the seed queue";
  t.in_seed_queue = true;
  EXPECT_EQ(context_menu_plan({t}).queue_key, "ctx_queue_seed_remove");
  EXPECT_TRUE(context_menu_plan({MenuTarget{}, t}).multi);
}

TEST(RowMenuRulesTest, reads_a_torrents_state_from_the_window) {
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  const std::string c(40, 'c');
  ListRuntimeState runtime;
  std::vector<TorrentStatus> snapshot(2);
  snapshot[0].info_hash = a;
  snapshot[0].progress = 1.0;
  snapshot[1].info_hash = b;
  snapshot[1].progress = 0.4;
  runtime._status_by_hash.index(snapshot);
  runtime.holds.set_pinned(a, true);
  runtime._session_entries[a] = Json{{"limits", {{"dl", 0}, {"ul", 50}}}};
  runtime._session_entries[b] = Json{{"limits", {{"dl", 0}, {"ul", 0}}}};
  runtime._missing_deleted_hashes.insert(c);
  runtime.holds.set_queues({b}, {});

  const MenuTarget ta = menu_target(a, runtime, "Seeding", "en");
  EXPECT_TRUE(ta.pinned && ta.complete && ta.has_limits && !ta.removed);
  const MenuTarget tb = menu_target(b, runtime, "Downloading", "en");
  EXPECT_TRUE(!tb.complete && !tb.has_limits && tb.in_download_queue && !tb.removed);
  EXPECT_TRUE(menu_target(c, runtime, "", "en").removed) << "missing mark";
  EXPECT_TRUE(menu_target(b, runtime, " removed ", "en").removed) << "the State text, any case";
  EXPECT_TRUE(menu_target(b, runtime, "УДАЛЕН", "ru").removed) << "Cyrillic compares without case too";
  EXPECT_FALSE(menu_target(b, runtime, "Removed", "ru").removed) << "the text of the interface language only";
}

TEST(EditRulesTest, checks_torrent_names) {
  struct Case {
    std::string text;
    NameCheck::Result result;
    std::string name;
  };
  const Case cases[] = {
      {"  Holiday 2024  ", NameCheck::Result::set, "Holiday 2024"},
      {"", NameCheck::Result::clear, ""},
      {"   ", NameCheck::Result::clear, ""},
      {"a/b", NameCheck::Result::invalid, ""},
      {"..\\up", NameCheck::Result::invalid, ""},
      {"tab\there", NameCheck::Result::invalid, ""},
      {"Фильм", NameCheck::Result::set, "Фильм"},
      {std::string(130, 'x'), NameCheck::Result::set, std::string(120, 'x')},
  };
  for (const Case& c : cases) {
    const NameCheck check = check_torrent_name(c.text);
    EXPECT_EQ(check.result, c.result) << c.text;
    EXPECT_EQ(check.name, c.name) << c.text;
    EXPECT_EQ(check.error_key.empty(), c.result != NameCheck::Result::invalid) << c.text;
  }
  // A cut never splits a character that takes two UTF-16 units.
  const std::string emoji = std::string(119, 'x') + "\xF0\x9F\x98\x80" + "tail";
  EXPECT_EQ(check_torrent_name(emoji).name, std::string(119, 'x'));
}

TEST(EditRulesTest, checks_limits_and_global_conflicts) {
  EXPECT_FALSE(limits_error_key(0, 0));
  EXPECT_FALSE(limits_error_key(LIMIT_MAX_KB, 50));
  EXPECT_TRUE(limits_error_key(-1, 0));
  EXPECT_TRUE(limits_error_key(0, LIMIT_MAX_KB + 1));

  EXPECT_FALSE(global_limits_conflict(Json::object()));
  EXPECT_FALSE(global_limits_conflict(Json{{"global_download_limit_kb", 0}, {"global_upload_limit_kb", -5}}));
  const auto conflict = global_limits_conflict(Json{{"global_download_limit_kb", 500}, {"global_upload_limit_kb", 0}});
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->dl_kb, 500);
  EXPECT_EQ(conflict->ul_kb, 0);
  EXPECT_TRUE(global_limits_conflict(Json{{"global_upload_limit_kb", "64"}}));
}

TEST(EditRulesTest, shows_a_seed_target_in_its_largest_whole_unit) {
  struct Case {
    std::optional<std::int64_t> stored;
    std::int64_t amount;
    std::int64_t unit;
  };
  const Case cases[] = {
      {std::nullopt, 1, BYTES_GB}, {0, 1, BYTES_GB},          {2 * BYTES_TB, 2, BYTES_TB},
      {3 * BYTES_GB, 3, BYTES_GB}, {1536 * BYTES_MB, 1536, BYTES_MB}, {1000, 1, BYTES_MB},
  };
  for (const Case& c : cases) {
    const SeedTargetDisplay shown = seed_target_display(c.stored);
    EXPECT_EQ(shown.amount, c.amount);
    EXPECT_EQ(shown.unit, c.unit);
  }
}

}  // namespace
}  // namespace qm
