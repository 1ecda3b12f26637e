/*
 * Checks how a torrent's engine status and the window's runtime marks become display text, a
 * colour pair, a filter category and a sort rank, and tests the sort, filter and count helpers
 * built on them. Each table case builds a fresh ListRuntimeState and applies its setup lambda. It
 * then asks status_display, active_status_category and status_rank about the same record, so all
 * three must agree on which mark wins. Later tests cover a dark Russian style, sort order, name
 * search against the category filter, and counts per category.
 */
#include "session/list/torrent_presentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qm {
namespace {

// Fixed info hash shared by every case, so the setup lambdas mark the same torrent that record()
// builds.
const std::string H = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Builds a status for H with only progress, checking and the seed flag set. By the cases below,
// progress 0.5 reads as a download, while 1.0, 100.0 or the seed flag read as seeding.
TorrentStatus record(double progress = 0.5, bool checking = false, bool seed = false) {
  TorrentStatus status;
  status.info_hash = H;
  status.name = "Linux ISO";
  status.progress = progress;
  status.checking = checking;
  status.is_seed = seed;
  return status;
}

// A torrent the engine holds for a storage failure.
TorrentStatus failed(const std::string& error, bool paused = true) {
  // Starts from a half-done record, so the expected text depends only on the error string and the
  // paused flag.
  TorrentStatus status = record();
  status.error = error;
  status.paused = paused;
  return status;
}

// One table row: a label for SCOPED_TRACE, the engine status, the runtime marks to apply, and the
// expected text, category, rank, foreground and background.
struct PresentationCase {
  const char* what;
  TorrentStatus status;
  std::function<void(ListRuntimeState&)> setup;
  std::string text;
  StatusCategory category;
  int rank;
  std::uint32_t foreground;
  std::uint32_t background;
};

// Later rows often add one mark to an earlier row. Checking alone gives rank 5. Adding a user
// pause gives Paused at rank 2. Adding the recheck tracker on top brings back the Checking text
// and colours, but the rank stays 2.
TEST(TorrentPresentationTest, status_text_category_rank_and_colours_follow_the_first_matching_rule) {
  // No-op setup for rows whose outcome comes from the status record alone.
  const auto none = [](ListRuntimeState&) {};
  const std::vector<PresentationCase> cases{
      {"plain download", record(), none, "Downloading", StatusCategory::downloading, 0, 0x0F6B5A, 0xD9FBF3},
      {"complete", record(1.0), none, "Seeding", StatusCategory::seeding, 1, 0x4B2FA8, 0xEFE7FF},
      {"seed flag at 99%", record(0.99, false, true), none, "Seeding", StatusCategory::seeding, 1, 0x4B2FA8,
       0xEFE7FF},
      {"percentage progress of 100", record(100.0), none, "Seeding", StatusCategory::seeding, 1, 0x4B2FA8, 0xEFE7FF},
      {"only checking sorts last", record(0.5, true), none, "Checking", StatusCategory::checking, 5, 0x0B3A7A,
       0xDCEBFF},
      {"user-paused and checking reads paused", record(0.5, true), [](ListRuntimeState& r) { r.holds.pause(H); },
       "Paused", StatusCategory::paused, 2, 0x7A4B00, 0xFFF1CC},
      {"recheck tracker while checking wins over paused", record(0.5, true),
       [](ListRuntimeState& r) {
         r.holds.pause(H);
         // Writes the recheck-tracked set directly, so the checking flag keeps its text over the
         // user pause.
         r._recheck_tracked.insert(H);
       },
       "Checking", StatusCategory::checking, 2, 0x0B3A7A, 0xDCEBFF},
      {"a stop after a pause reads stopped", record(), [](ListRuntimeState& r) {
         r.holds.pause(H);
         // A stop applied after a pause; the row expects Stopped with rank 3, not the pause's 2.
         r.holds.stop(H);
       },
       "Stopped", StatusCategory::stopped, 3, 0x1F2937, 0xE5E7EB},
      {"queue-held, in no queue, no position", record(), [](ListRuntimeState& r) { r.holds.hold_for_queue(H); },
       "Waiting", StatusCategory::waiting, 2, 0x3B4252, 0xEEF0F4},
      {"queue-held, second in the user download queue", record(),
       [](ListRuntimeState& r) {
         r.holds.hold_for_queue(H);
         // Download queue {"b", H} and an empty seed queue, so H is at 1-based position 2 and the
         // text reads No. 2.
         r.holds.set_queues({"b", H}, {});
       },
       "Download queue No. 2", StatusCategory::waiting, 2, 0x6B4700, 0xFFF1D6},
      {"queue-held, in the seed queue", record(1.0),
       [](ListRuntimeState& r) {
         r.holds.hold_for_queue(H);
         // Empty download queue and H first in the seed queue; with progress 1.0 the text reads
         // Seed queue No. 1.
         r.holds.set_queues({}, {H});
       },
       "Seed queue No. 1", StatusCategory::waiting, 2, 0x0B4E6D, 0xDDF5FF},
      {"download queue position", record(), [](ListRuntimeState& r) { r._download_queue_positions[H] = 3; },
       "Download queue No. 3", StatusCategory::waiting, 0, 0x6B4700, 0xFFF1D6},
      {"seed queue position", record(1.0), [](ListRuntimeState& r) { r._seed_queue_positions[H] = 4; },
       "Seed queue No. 4", StatusCategory::waiting, 1, 0x0B4E6D, 0xDDF5FF},
      {"removal mark", record(), [](ListRuntimeState& r) { r._removed_rows[H] = 100.0; }, "Removed",
       StatusCategory::removed, 4, 0xFFFFFF, 0xFF5C5C},
      {"missing files", record(1.0), [](ListRuntimeState& r) { r._missing_files.insert(H); }, "Removed",
       StatusCategory::removed, 1, 0xFFFFFF, 0xFF5C5C},
      {"path change with a missing mark reads checking but counts removed", record(),
       [](ListRuntimeState& r) {
         // A pending path change plus a missing-deleted mark. The text and colours stay Checking,
         // yet the category is removed and the rank is 0, so display and category follow different
         // rules here.
         r._path_change_recheck_pending[H] = {};
         r._missing_deleted_hashes.insert(H);
       },
       "Checking", StatusCategory::removed, 0, 0x0B3A7A, 0xDCEBFF},
      {"import-missing mark", record(), [](ListRuntimeState& r) { r._import_missing_deleted_hashes.insert(H); },
       "Removed", StatusCategory::removed, 0, 0xFFFFFF, 0xFF5C5C},
      {"being scanned", record(1.0), [](ListRuntimeState& r) { r._scan_running.insert(H); }, "VirusTotal checking",
       StatusCategory::checking, 1, 0x0B3A7A, 0xDCEBFF},
      {"blocked by the scan and user-paused", record(1.0),
       [](ListRuntimeState& r) {
         // A scan block combined with a user pause: the text names the block, the category is
         // stopped and the rank is 2.
         r._scan_blocked.insert(H);
         r.holds.pause(H);
       },
       "Blocked (VirusTotal)", StatusCategory::stopped, 2, 0xFFFFFF, 0xC62828},
      {"held for a full disk", failed("No space left on the disk (ISO/disc.iso)"), none,
       "Paused: no space left on the disk (ISO/disc.iso)", StatusCategory::paused, 2, 0xFFFFFF, 0xC62828},
      {"an error the window does not know reads as the engine gave it", failed("Input/output error"), none,
       "Paused: Input/output error", StatusCategory::paused, 2, 0xFFFFFF, 0xC62828},
      {"an error not yet held reads error", failed("The save folder is read-only", false), none,
       "Error: the save folder is read-only", StatusCategory::paused, 2, 0xFFFFFF, 0xC62828},
      {"a user stop does not hide the error", failed("A file of the torrent is missing (ISO/disc.iso)"),
       [](ListRuntimeState& r) { r.holds.stop(H); }, "Paused: a file of the torrent is missing (ISO/disc.iso)",
       StatusCategory::paused, 3, 0xFFFFFF, 0xC62828},
      {"a missing mark still reads removed", failed("A file of the torrent is missing"),
       [](ListRuntimeState& r) { r._missing_deleted_hashes.insert(H); }, "Removed", StatusCategory::removed, 2,
       0xFFFFFF, 0xFF5C5C},
      {"warned reads warning but counts by its state", record(1.0), [](ListRuntimeState& r) { r._scan_warned.insert(H); },
       "Warning (VirusTotal)", StatusCategory::seeding, 1, 0x7A4B00, 0xFFF1CC},
  };
  // Each case starts from an empty runtime, so marks set by earlier rows cannot leak into it.
  for (const PresentationCase& c : cases) {
    // Labels failures with the row's description, since all rows run inside one test.
    SCOPED_TRACE(c.what);
    ListRuntimeState runtime;
    c.setup(runtime);
    // Default style; the colour values in the table belong to it, and the dark style's values are
    // checked separately below.
    const StatusDisplay display = status_display(c.status, runtime, PresentationStyle{});
    EXPECT_EQ(display.text, c.text);
    EXPECT_EQ(display.foreground, c.foreground);
    EXPECT_EQ(display.background, c.background);
    EXPECT_EQ(active_status_category(c.status, runtime), c.category);
    EXPECT_EQ(status_rank(c.status, runtime), c.rank);
  }
}

TEST(TorrentPresentationTest, dark_theme_russian_and_plain_removed_text_use_their_own_forms) {
  ListRuntimeState runtime;
  // A removal mark; under the dark, badge-less Russian style, the text and colour values differ
  // from the table's removed row.
  runtime._removed_rows[H] = 1.0;
  PresentationStyle style;
  style.dark = true;
  style.badges = false;
  style.language = "ru";
  const StatusDisplay removed = status_display(record(), runtime, style);
  EXPECT_EQ(removed.text, "Удален");
  EXPECT_EQ(removed.foreground, 0xFF8A8Au);
  EXPECT_EQ(removed.background, 0x5A1A1Au);

  ListRuntimeState scanned;
  scanned._scan_running.insert(H);
  // The scan-running text is translated as well under the same style.
  EXPECT_EQ(status_display(record(), scanned, style).text, "Проверка VirusTotal");
  EXPECT_EQ(category_label(StatusCategory::all, "ru"), "Все торренты");
  // A language with no translation, here de, falls back to the English label.
  EXPECT_EQ(category_label(StatusCategory::all, "de"), "All torrents");
}

// Record with a given hash and name; the default progress 0.2 ranks as a download, and 1.0 as a
// seed.
TorrentStatus named(const std::string& hash, const std::string& name, double progress = 0.2) {
  TorrentStatus status;
  status.info_hash = hash;
  status.name = name;
  status.progress = progress;
  return status;
}

// Reduces a sorted list to its hashes, so the whole order can be checked in one expectation.
std::vector<std::string> hashes_of(const std::vector<TorrentStatus>& statuses) {
  std::vector<std::string> out;
  for (const TorrentStatus& status : statuses) out.push_back(status.info_hash);
  return out;
}

TEST(TorrentPresentationTest, sort_puts_pins_first_then_ranks_then_case_folded_names_then_hashes) {
  ListRuntimeState runtime;
  std::vector<TorrentStatus> statuses{
      named("h1", "beta"),        named("h2", "Alpha"),         named("h4", "same"), named("h3", "same"),
      named("h5", "seed", 1.0),   named("h6", "paused"),        named("h7", "stopped"),
      named("h8", "checking"),    named("h9", "zzz pinned seed", 1.0), named("ha", "Ярослав"),
      named("hb", "яблоко"),
  };
  // Index 7 is h8, which becomes the checking record.
  statuses[7].checking = true;
  runtime.holds.pause("h6");
  runtime.holds.stop("h7");
  runtime.holds.set_pinned("h9", true);
  const auto sorted = sort_statuses(statuses, runtime);
  // Pinned h9 comes first despite its seed rank and its z name. Then come the rank-0 downloads by
  // case-folded name: Alpha, beta, then the two "same" names tie-broken by hash (h3 before h4),
  // then яблоко before Ярослав once folded. Last come seed h5, paused h6, stopped h7 and checking
  // h8 in rising rank.
  EXPECT_EQ(hashes_of(sorted), (std::vector<std::string>{"h9", "h2", "h1", "h3", "h4", "hb", "ha", "h5", "h6", "h7",
                                                         "h8"}));

  // The display name decides, not the engine's name.
  const auto by_custom = sort_statuses({named("h1", "b"), named("h2", "a")}, runtime,
                                       [](const TorrentStatus& s) { return s.info_hash == "h1" ? "A0" : "z"; });
  // The callback maps h1 to A0 and h2 to z, so h1 comes first even though its engine name b sorts
  // after a.
  EXPECT_EQ(hashes_of(by_custom), (std::vector<std::string>{"h1", "h2"}));
}

TEST(TorrentPresentationTest, name_search_overrides_the_category_and_ends_when_the_query_is_cleared) {
  ListFilter filter;
  filter.category = StatusCategory::paused;
  // With no query, the category alone decides: only paused rows show.
  EXPECT_TRUE(row_visible(filter, StatusCategory::paused, "ubuntu"));
  EXPECT_FALSE(row_visible(filter, StatusCategory::seeding, "ubuntu"));

  // The query is stored folded. Once it is non-empty, it matches by substring in any category, and
  // an empty name never matches.
  filter.query = fold_case("UBU");
  EXPECT_TRUE(row_visible(filter, StatusCategory::seeding, "ubuntu"));
  EXPECT_TRUE(row_visible(filter, StatusCategory::paused, "xubuntu"));
  EXPECT_FALSE(row_visible(filter, StatusCategory::paused, "debian"));
  EXPECT_FALSE(row_visible(filter, StatusCategory::paused, ""));
  // The row name is folded by the caller, here from mixed Cyrillic and Latin text.
  EXPECT_TRUE(row_visible(filter, StatusCategory::paused, fold_case("ФИЛЬМ Ubuntu")));

  // Clearing the query puts the paused category back in force.
  filter.query.clear();
  EXPECT_FALSE(row_visible(filter, StatusCategory::seeding, "ubuntu"));

  // With the bar hidden neither the category nor a leftover query applies.
  filter.bar_shown = false;
  filter.query = "zzz";
  EXPECT_TRUE(row_visible(filter, StatusCategory::seeding, "ubuntu"));
}

TEST(TorrentPresentationTest, counts_put_each_record_in_all_and_its_category) {
  ListRuntimeState runtime;
  // h3 is held for the queue, so it counts as waiting rather than downloading.
  runtime.holds.hold_for_queue("h3");
  const CategoryCounts counts =
      count_categories({named("h1", "a"), named("h2", "b", 1.0), named("h3", "c"), named("", "no hash")}, runtime);
  EXPECT_EQ(counts[static_cast<std::size_t>(StatusCategory::all)], 3);
  EXPECT_EQ(counts[static_cast<std::size_t>(StatusCategory::downloading)], 1);
  EXPECT_EQ(counts[static_cast<std::size_t>(StatusCategory::seeding)], 1);
  EXPECT_EQ(counts[static_cast<std::size_t>(StatusCategory::waiting)], 1);
  // An unknown key gives nullopt rather than a default category.
  EXPECT_EQ(category_from_key("bogus"), std::nullopt);
  EXPECT_EQ(category_from_key("stopped"), StatusCategory::stopped);
}

}  // namespace
}  // namespace qm
