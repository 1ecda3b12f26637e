// The row menu's enablement over the selection and the torrents' states,
// what a rename and a per-torrent limit accept, which torrents a button
// means, the re-announce cool-down and the file-path banner's texts.
#include "session/actions/action_selection.h"
#include "session/actions/context_menu_rules.h"
#include "session/actions/edit_rules.h"
#include "session/actions/file_paths_report.h"
#include "session/actions/tracker_refresh.h"
#include "core/null_core.h"
#include "session/engine_host.h"
#include "support/forwarding_engine.h"
#include "support/wait.h"
#include "session/list_runtime_state.h"
#include "session/queue/download_queue.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

using E = RowMenuEntry;

// The enabled entries as one text, in menu order: "pin open_file ...".
std::string enabled_text(const MenuPlan& plan) {
  // The loop reads names[i] for every index below ROW_MENU_ENTRY_COUNT, so this table must list
  // one name per RowMenuEntry, in the same order.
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
  // An empty selection enables nothing. Several targets lose the single-torrent entries such as
  // pin, open_file, queue and properties. Any removed target leaves only copy_magnet, resume,
  // remove and show_path. change_path appears only when every target is removed, and limits_reset
  // needs at least one target with limits.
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

// The pin and queue labels follow the first target's flags. Once the torrent is complete, the
// queue label switches from the download queue to the seed queue, and add or remove depends on
// membership in that queue.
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
  // multi is set as soon as there are two targets, even though the first, a blank target, would
  // give other labels.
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
  // The snapshot index supplies progress. a has 1.0 and an upload limit of 50, while b has 0.4 and
  // both limits zero, so only a counts as complete and limited. b sits in the download queue.
  runtime._status_by_hash.index(snapshot);
  runtime.holds.set_pinned(a, true);
  runtime._session_entries[a] = Json{{"limits", {{"dl", 0}, {"ul", 50}}}};
  runtime._session_entries[b] = Json{{"limits", {{"dl", 0}, {"ul", 0}}}};
  // c is in no snapshot; its missing mark alone makes it removed.
  runtime._missing_deleted_hashes.insert(c);
  runtime.holds.set_queues({b}, {});

  const MenuTarget ta = menu_target(a, runtime, "Seeding", "en");
  EXPECT_TRUE(ta.pinned && ta.complete && ta.has_limits && !ta.removed);
  const MenuTarget tb = menu_target(b, runtime, "Downloading", "en");
  EXPECT_TRUE(!tb.complete && !tb.has_limits && tb.in_download_queue && !tb.removed);
  EXPECT_TRUE(menu_target(c, runtime, "", "en").removed) << "missing mark";
  // The State text is compared trimmed and without case, but only with the word of the given
  // interface language, so the English "Removed" does not count under "ru".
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
  // Names are trimmed, and empty or blank input means clearing the name. A slash, backslash or tab
  // makes the name invalid. Longer names are cut, so 130 x's come back as 120.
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
    // An error key is present exactly when the result is invalid.
    EXPECT_EQ(check.error_key.empty(), c.result != NameCheck::Result::invalid) << c.text;
  }
  // A cut never splits a character that takes two UTF-16 units.
  const std::string emoji = std::string(119, 'x') + "\xF0\x9F\x98\x80" + "tail";
  // 119 x's plus the two-unit character would need 121 units, so the whole character is dropped
  // and the cut falls at 119.
  EXPECT_EQ(check_torrent_name(emoji).name, std::string(119, 'x'));
}

TEST(EditRulesTest, checks_limits_and_global_conflicts) {
  // Zero through LIMIT_MAX_KB is accepted; a negative value or anything above the maximum gives an
  // error key.
  EXPECT_FALSE(limits_error_key(0, 0));
  EXPECT_FALSE(limits_error_key(LIMIT_MAX_KB, 50));
  EXPECT_TRUE(limits_error_key(-1, 0));
  EXPECT_TRUE(limits_error_key(0, LIMIT_MAX_KB + 1));

  // Only a positive global limit conflicts; zero and negative values count as none. A string value
  // such as "64" still counts as a limit.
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
  // With no target or zero, 1 GB is shown. Whole multiples keep their largest unit, so 2 TB stays
  // 2 TB, while 1536 MB is not a whole number of GB and stays in MB. 1000 bytes, below one MB,
  // shows as 1 MB.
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

TEST(ActionSelectionTest, a_button_means_the_selection_of_its_press_for_1_2_seconds) {
  const std::vector<std::string> listed{"a", "b", "c", "d"};
  ActionSelection selection;
  selection.user_selected({"a"});
  // The empty selection leaves "a" as the last user selection, which the fallback cases below
  // return.
  selection.user_selected({});  // clearing is not a selection to remember
  // The press remembers the selection and blocks clearing for 450 ms.
  selection.pressed({"b", "c"}, 100.0);
  // Clearing stays blocked for under half a second after the press: 100.4 is blocked, 100.5 is
  // not.
  EXPECT_TRUE(selection.clear_blocked(100.4));
  EXPECT_FALSE(selection.clear_blocked(100.5));
  struct Case {
    const char* what;
    std::vector<std::string> selected;
    std::optional<std::string> current;
    std::vector<std::string> listed;
    double now;
    std::vector<std::string> targets;
  };
  // With nothing selected, the press's rows count until just under 1.2 s after the press, limited
  // to those still listed. After that the current row wins, then the last non-empty user
  // selection, again limited to the list.
  const Case cases[] = {
      {"the click cleared the selection: the press's rows", {}, "d", listed, 101.0, {"b", "c"}},
      {"just under 1.2 s they still count", {}, "d", listed, 101.15, {"b", "c"}},
      {"a remembered torrent that left the list is dropped", {}, "d", {"a", "c", "d"}, 101.0, {"c"}},
      {"older: the current row", {}, "d", listed, 101.3, {"d"}},
      {"no current row: the last user selection", {}, std::nullopt, listed, 101.3, {"a"}},
      {"the last user selection, as far as it is still listed", {}, std::nullopt, {"b"}, 101.3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(selection.targets(c.selected, c.current, c.listed, c.now), c.targets) << c.what;

  // A selection now wins and is remembered as the action selection.
  EXPECT_EQ(selection.targets({"d"}, "a", listed, 200.0), std::vector<std::string>{"d"});
  // One second later, with no selection, d still comes back instead of the current row a.
  EXPECT_EQ(selection.targets({}, "a", listed, 201.0), std::vector<std::string>{"d"});
  // A press without a selection remembers the last user selection.
  selection.pressed({}, 300.0);
  // A press with an empty selection falls back to the last user selection a, which beats the
  // current row c half a second later.
  EXPECT_EQ(selection.targets({}, "c", listed, 300.5), std::vector<std::string>{"a"});
}

// Records re-announces; `fail` makes the request fail.
struct AnnounceEngine final : test::ForwardingEngine {
  AnnounceEngine() : ForwardingEngine(std::make_unique<NullCore>()) {}
  // It throws before recording when fail is set, so a failed request leaves announced unchanged.
  void force_announce_torrent(const std::string& h) override {
    if (fail) throw std::runtime_error("engine gone");
    announced.push_back(h);
  }
  std::vector<std::string> announced;
  bool fail = false;
};

TEST(TrackerRefreshTest, re_announces_once_per_90_seconds_and_reports_the_seconds_left) {
  test::ensure_core_application();
  AnnounceEngine engine;
  EngineHost host(&engine, std::nullopt, true, nullptr, EngineHost::Texts{});
  TrackerRefresh refresh(host);
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  // This first request starts a's 90 s cool-down at 1000.0. Each case then reads the seconds left
  // before asking again.
  ASSERT_TRUE(refresh.refresh_trackers_for_hash(a, 1000.0));
  struct Case {
    const char* what;
    std::string hash;
    double now;
    int left_before;  // seconds left reported for the hash before asking
    bool sent;
  };
  // Seconds left round up. At 1089.8, 0.2 s remain and report 1. After the resend at 1090.0, 79.5
  // s remain at 1100.5 and report 80.
  const Case cases[] = {
      {"at once again: refused", a, 1000.0, 90, false},
      {"0.2 s left rounds up to 1", a, 1089.8, 1, false},
      {"another torrent has its own cool-down", b, 1000.5, 0, true},
      {"after 90 s: sent", a, 1090.0, 0, true},
      {"and the cool-down starts again", a, 1100.5, 80, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refresh._trackers_refresh_cooldown_left_sec({c.hash}, c.now), c.left_before) << c.what;
    EXPECT_EQ(refresh.refresh_trackers_for_hash(c.hash, c.now), c.sent) << c.what;
  }
  // Only the three sent requests reach the engine.
  EXPECT_EQ(engine.announced, (std::vector<std::string>{a, b, a}));
  // Several torrents: the longest wait.
  EXPECT_EQ(refresh._trackers_refresh_cooldown_left_sec({a, b}, 1091.0), 89);
  EXPECT_EQ(refresh._trackers_refresh_cooldown_left_sec({}, 1091.0), 0);

  // A request that fails sends nothing and starts no cool-down.
  const std::string c(40, 'c');
  engine.fail = true;
  // The engine throws, yet refresh_trackers_for_hash returns false rather than passing the
  // exception on, and c starts no cool-down.
  EXPECT_FALSE(refresh.refresh_trackers_for_hash(c, 2000.0));
  EXPECT_EQ(refresh._trackers_refresh_cooldown_left_sec({c}, 2000.0), 0);
}

TEST(FilePathsReportTest, names_each_torrents_folder_and_copies_the_folders) {
  // One torrent whose engine folder differs from the saved one.
  FilePathsReport one = file_paths_report({{"/data/Films", "/data/Movies"}}, "en");
  // A different saved folder is added in parentheses after the engine's folder, and only the
  // engine's folder is copied.
  EXPECT_EQ(one.text, "Torrent path (core):\n/data/Films (saved: /data/Movies)");
  EXPECT_EQ(one.copy_text, "/data/Films");
  // The same folder in another case is the same folder.
  EXPECT_EQ(file_paths_report({{"/data/films", "/data/Films"}}, "en").text, "Torrent path (core):\n/data/films");

  // Seven torrents: five lines and the rest counted; the engine's folders
  // are copied, the saved one where the engine has none.
  std::vector<TorrentPaths> seven{{std::nullopt, "/saved"}, {std::nullopt, ""}};
  for (int i = 0; i < 5; ++i) seven.push_back({"/d" + std::to_string(i), "/d" + std::to_string(i)});
  const FilePathsReport many = file_paths_report(seven, "en");
  // Only five numbered lines are shown and the other 2 are counted. The copy text still lists
  // every folder found: the saved one for the first entry, none for the second, and all five /d
  // folders.
  EXPECT_EQ(many.text,
            "Torrent paths (core) (7):\n1. Core path is not set; saved: /saved\n2. Core path is not set\n3. /d0\n"
            "4. /d1\n5. /d2\n... and 2 more");
  EXPECT_EQ(many.copy_text, "/saved\n/d0\n/d1\n/d2\n/d3\n/d4");
  // Without any folder the text itself is copied.
  const FilePathsReport none = file_paths_report({{std::nullopt, ""}}, "ru");
  EXPECT_EQ(none.text, "Путь торрента (ядро):\nПуть в ядре не задан");
  // With no folder anywhere, the copy text falls back to the whole report, here in Russian for
  // "ru".
  EXPECT_EQ(none.copy_text, none.text);
}

}  // namespace
}  // namespace qm
