// The existing-data search with real files: single-file and multi-file data
// in every layout the search accepts, partial downloads, refused sizes and
// links, and decoys of the right names and sizes whose content fails the
// piece hashes.
#include "session/existing_data/data_relink.h"
#include "session/existing_data/existing_data_search.h"
#include "session/existing_data/piece_check.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TorrentBuilder;
using test::TorrentPayloadFile;

// KiB and PIECE set every size below, so piece boundaries in the tests fall on whole KiB counts:
// 16 KiB pieces.
constexpr std::size_t KiB = 1024;
constexpr std::int64_t PIECE = 16 * KiB;

// Paths handed to the search and paths compared with its results all go through path_text, so both
// sides use one text form, including the Cyrillic name in the first test.
std::string text(const fs::path& path) { return path_text(path); }

// Parent folders are created first and the file is truncated, so a call replaces any earlier file
// at that path with exactly `data`; the decoy steps rely on this.
void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// What the engine reports for a built torrent: multi-file paths carry the name.
TorrentInspection inspection_of(const TorrentBuilder& builder) {
  TorrentInspection out;
  out.name = builder.name();
  int index = 0;
  for (const TorrentPayloadFile& file : builder.files()) {
    // For a multi-file torrent the path is the name followed by each part, so {"cd1", "01
    // Intro.flac"} in album() becomes "Album/cd1/01 Intro.flac"; a single-file torrent's path is
    // the name alone.
    std::string path = builder.is_single_file() ? builder.name() : builder.name();
    if (!builder.is_single_file()) {
      for (const std::string& part : file.path) path += "/" + part;
    }
    // Indices count from 0 in the builder's file order, and total_size sums the data lengths, 40 +
    // 70 + 9 = 119 KiB for album().
    out.files.push_back({index++, path, static_cast<std::int64_t>(file.data.size())});
    out.total_size += static_cast<std::int64_t>(file.data.size());
  }
  out.num_files = index;
  return out;
}

TorrentBuilder album() {
  // 119 KiB in 16 KiB pieces gives seven full pieces and a last one of 7 KiB; the song starts 40
  // KiB in, inside piece 2, so pieces span file boundaries.
  return TorrentBuilder::multi_file("Album", {{{"cd1", "01 Intro.flac"}, test::pattern_data(40 * KiB, 1)},
                                              {{"cd1", "02 Song.flac"}, test::pattern_data(70 * KiB, 2)},
                                              {{"cover.jpg"}, test::pattern_data(9 * KiB, 3)}})
      .piece_length(PIECE);
}

class ExistingDataTest : public ::testing::Test {
 protected:
  // No test creates this folder up front; writing a payload or create_directories makes it, so a
  // first search finds nothing there.
  fs::path save() const { return root_.path() / "Downloads"; }
  // Each call writes the .torrent under torrents/ by the builder's name and returns its path text;
  // hint() rebuilds the same path to look up the hint stored for it.
  std::string torrent(const TorrentBuilder& builder) {
    const fs::path file = root_.path() / "torrents" / (builder.name() + ".torrent");
    builder.write_torrent(file);
    return text(file);
  }
  // Every search shares the fixture's one hints_ store, so a later call can read, or see removed,
  // a hint left by an earlier one; with_torrent false passes an empty torrent path, leaving only
  // names and sizes to compare.
  std::optional<ExistingDataMatch> search(const TorrentBuilder& builder, const fs::path& preferred,
                                          bool with_torrent = true) {
    ExistingDataOptions options;
    options.hints = &hints_;
    return find_existing_data(inspection_of(builder), text(preferred), with_torrent ? torrent(builder) : "", options);
  }
  const SeedMatchHint* hint(const TorrentBuilder& builder) const {
    return hints_.find(SeedMatchHints::key_of(text(root_.path() / "torrents" / (builder.name() + ".torrent"))));
  }

  test::TempRoot root_;
  SeedMatchHints hints_;
};

TEST_F(ExistingDataTest, single_file_data_is_found_beside_or_inside_a_folder_of_its_name) {
  const TorrentBuilder movie = TorrentBuilder::single_file("Фильм 2024.mkv", test::pattern_data(100 * KiB, 7))
                                   .piece_length(PIECE);
  EXPECT_FALSE(search(movie, save())) << "nothing there yet";
  // A single-file payload lands straight in the save folder, as save / name.
  movie.write_payload(save());
  auto found = search(movie, save());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->save_path, text(save()));
  EXPECT_TRUE(found->piece_confirmed);

  fs::remove(save() / "Фильм 2024.mkv");
  // Writing into "….mkv.d" and renaming that folder to the file's own name gives save / name /
  // name, the folder-of-its-name layout.
  movie.write_payload(save() / "Фильм 2024.mkv.d");
  fs::rename(save() / "Фильм 2024.mkv.d", save() / "Фильм 2024.mkv");
  found = search(movie, save());
  ASSERT_TRUE(found) << "save / name / file";
  EXPECT_EQ(found->save_path, text(save()));
}

TEST_F(ExistingDataTest, multi_file_data_is_found_in_each_accepted_layout) {
  const TorrentBuilder builder = album();
  // The normal layout: save / root / files.
  builder.write_payload(save());
  auto found = search(builder, save());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->save_path, text(save()));
  EXPECT_EQ(found->mode, "strip_root=1 with_info_name=1") << "save / name / path below the root comes first";
  // The root folder itself chosen as the save folder: its parent.
  found = search(builder, save() / "Album");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->save_path, text(save()));
  // The root's name matches exactly, so nothing is left to rename and no hint is stored.
  EXPECT_EQ(hint(builder), nullptr);

  // The root folder renamed with two blanks: the parent, and a hint to rename.
  const fs::path spaced = root_.path() / "Other" / "Best  Of";
  const TorrentBuilder best = TorrentBuilder::multi_file("Best Of", {{{"a.bin"}, test::pattern_data(20 * KiB, 4)},
                                                                     {{"b.bin"}, test::pattern_data(30 * KiB, 5)}})
                                  .piece_length(PIECE);
  // The builder writes "Best Of" under tmp; moving it to "Best  Of" gives a root whose name
  // differs from the torrent's only by the doubled blank.
  best.write_payload(root_.path() / "tmp");
  fs::create_directories(spaced.parent_path());
  fs::rename(root_.path() / "tmp" / "Best Of", spaced);
  found = search(best, spaced);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->save_path, text(spaced.parent_path()));
  ASSERT_NE(hint(best), nullptr);
  EXPECT_EQ(hint(best)->kind, "root_name_mismatch");
  // The hint keeps the folder name as found on disk, doubled blank included.
  EXPECT_EQ(hint(best)->similar_root, "Best  Of");

  // A folder named like the root with a year: similar_root, with a hint.
  fs::rename(save() / "Album", save() / "Album (2024)");
  found = search(builder, save());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->mode, "similar_root");
  EXPECT_EQ(found->save_path, text(save()));
  ASSERT_NE(hint(builder), nullptr);
  EXPECT_EQ(hint(builder)->similar_root, "Album (2024)");
  // One sampled file of another size: no match, and the old hint is gone.
  write_file(save() / "Album (2024)" / "cover.jpg", test::pattern_data(8 * KiB, 3));
  // The 8 KiB cover differs from the 9 KiB entry, so the similar folder fails on size, and the
  // search also removes the hint the previous search left.
  EXPECT_FALSE(search(builder, save()));
  EXPECT_EQ(hint(builder), nullptr);
}

TEST_F(ExistingDataTest, flat_torrents_are_found_in_any_sub_folder_among_the_first_entries) {
  TorrentInspection flat;
  flat.name = "Loose files";
  // The paths carry no root folder, and three.txt is listed at size 0 while the file on disk holds
  // text of another length.
  flat.files = {{0, "one.txt", 5}, {1, "two.txt", 6}, {2, "three.txt", 0}};
  // Ten empty folders sit beside the data folder, and the data must still be reached among the
  // sub-folders the search looks at.
  for (int i = 0; i < 10; ++i) fs::create_directories(save() / ("noise " + std::to_string(i)));
  write_file(save() / "whatever name" / "one.txt", "11111");
  write_file(save() / "whatever name" / "two.txt", "222222");
  write_file(save() / "whatever name" / "three.txt", "a size-0 entry matches any file");
  const auto found = find_existing_data(flat, text(save()), "", {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->save_path, text(save() / "whatever name"));
  EXPECT_FALSE(found->piece_confirmed) << "no .torrent: names and sizes, the engine's recheck decides";
  ExistingDataOptions strict;
  strict.require_piece_confirmation = true;
  // With no torrent to hash against, requiring confirmation refuses the same files.
  EXPECT_FALSE(find_existing_data(flat, text(save()), "", strict));
}

TEST_F(ExistingDataTest, partial_downloads_are_found_and_other_data_is_refused) {
  const TorrentBuilder builder = album();
  builder.write_payload(save());
  // A download half done: files at full size, the pieces not downloaded yet
  // still zero (the song starts 40 KiB into the torrent, so its bytes 24-56
  // KiB are the torrent's pieces 4 and 5).
  const fs::path song = save() / "Album" / "cd1" / "02 Song.flac";
  std::string data = test::pattern_data(70 * KiB, 2);
  // The zeroed range lies wholly inside torrent pieces 4 and 5, offsets 64 to 96 KiB, so every
  // other piece still hashes right and the data counts as a partial download.
  std::fill(data.begin() + 24 * KiB, data.begin() + 56 * KiB, '\0');
  write_file(song, data);
  auto found = search(builder, save());
  ASSERT_TRUE(found) << "partial data";
  EXPECT_TRUE(found->piece_confirmed);

  // Same names, other sizes: refused before any content is read.
  write_file(song, test::pattern_data(71 * KiB, 2));
  EXPECT_FALSE(search(builder, save()));

  // A decoy: the right names and sizes, other content.
  for (const TorrentPayloadFile& file : builder.files()) {
    fs::path at = save() / "Album";
    for (const std::string& part : file.path) at /= part;
    // Seed 99 gives each file its exact length with content unlike the builder's.
    write_file(at, test::pattern_data(file.data.size(), 99));
  }
  EXPECT_FALSE(search(builder, save())) << "decoy refused by the piece hashes";
  EXPECT_TRUE(search(builder, save(), false)) << "without the .torrent only names and sizes can be compared";

  // One file of the decoy kind among real ones is enough to refuse.
  builder.write_payload(save());
  // Same 9 KiB size with seed 42 instead of 3: only the cover's pieces fail, and that alone
  // refuses the whole torrent.
  write_file(save() / "Album" / "cover.jpg", test::pattern_data(9 * KiB, 42));
  EXPECT_FALSE(search(builder, save()));
  // Rewriting the whole payload restores the cover, so the search matches again.
  builder.write_payload(save());
  EXPECT_TRUE(search(builder, save()));
}

TEST_F(ExistingDataTest, links_are_never_taken_as_existing_data) {
  const TorrentBuilder movie = TorrentBuilder::single_file("clip.mp4", test::pattern_data(50 * KiB, 8))
                                   .piece_length(PIECE);
  movie.write_payload(root_.path() / "real");
  fs::create_directories(save());
  fs::create_symlink(root_.path() / "real" / "clip.mp4", save() / "clip.mp4");
  EXPECT_FALSE(search(movie, save()));
  // The file check refuses the symbolic link itself, not only the search.
  EXPECT_FALSE(is_safe_existing_seed_file(text(save() / "clip.mp4")));
  fs::remove(save() / "clip.mp4");
  fs::create_hard_link(root_.path() / "real" / "clip.mp4", save() / "clip.mp4");
  EXPECT_FALSE(search(movie, save()));
  // While a second hard-link name exists, even the original path is refused.
  EXPECT_FALSE(is_safe_existing_seed_file(text(root_.path() / "real" / "clip.mp4")));
  fs::remove(save() / "clip.mp4");
  // With the second name removed, the same file passes; a folder never does.
  EXPECT_TRUE(is_safe_existing_seed_file(text(root_.path() / "real" / "clip.mp4")));
  EXPECT_FALSE(is_safe_existing_seed_file(text(root_.path() / "real")));
}

TEST_F(ExistingDataTest, similar_folders_are_ranked_by_closeness_to_the_name) {
  for (const char* name : {"Show S01", "show s01 (2019)", "SHOW  S01 extra", "Show", "Unrelated"}) {
    fs::create_directories(save() / name);
  }
  // An exact name gives only that folder, though other folders begin with it.
  EXPECT_EQ(find_similar_subdirs(text(save()), "Show S01"), (std::vector<std::string>{"Show S01"}));
  EXPECT_EQ(find_similar_subdirs(text(save()), "show  s01"), (std::vector<std::string>{"Show S01"}))
      << "normal form";
  EXPECT_EQ(find_similar_subdirs(text(save()), "Show S0"),
            (std::vector<std::string>{"Show S01", "show s01 (2019)"}))
      << "the first rule that finds names decides: the lower-case prefix";
  EXPECT_EQ(find_similar_subdirs(text(save()), "show s01 extr"), (std::vector<std::string>{"Show S01", "Show"}))
      << "the name begins with the folder's name, the closer length first";
  // Slashes around the query still yield "Unrelated"; this form returns one name rather than a
  // list.
  EXPECT_EQ(find_similar_subdir(text(save()), "/Unrel/"), "Unrelated");
  // An empty name, or a folder that does not exist, gives an empty list rather than an error.
  EXPECT_TRUE(find_similar_subdirs(text(save()), "").empty());
  EXPECT_TRUE(find_similar_subdirs(text(root_.path() / "missing"), "x").empty());
}

TEST_F(ExistingDataTest, a_moved_and_renamed_download_folder_is_relinked_only_to_confirmed_data) {
  const fs::path recorded = root_.path() / "Torrents" / "Music";
  const TorrentBuilder first = album();
  const TorrentBuilder second = TorrentBuilder::multi_file("Live", {{{"set.flac"}, test::pattern_data(50 * KiB, 61)},
                                                                    {{"cover.jpg"}, test::pattern_data(5 * KiB, 62)}})
                                    .piece_length(PIECE);
  const TorrentBuilder decoy = TorrentBuilder::single_file("talk.mp3", test::pattern_data(40 * KiB, 63))
                                   .piece_length(PIECE);
  // All three payloads share the recorded folder: Album and Live as folders, talk.mp3 as a loose
  // file.
  for (const TorrentBuilder* builder : {&first, &second, &decoy}) builder->write_payload(recorded);
  // The whole folder moved and renamed, one torrent's own folder renamed,
  // and one file replaced by other content of the same name and size.
  fs::rename(root_.path() / "Torrents", root_.path() / "My torrents");
  const fs::path moved = root_.path() / "My torrents" / "Music";
  fs::rename(moved / "Live", moved / "Live (2019)");
  // Seed 64 instead of 63 at the same 40 KiB: a decoy that only the piece hashes can tell apart.
  write_file(moved / "talk.mp3", test::pattern_data(40 * KiB, 64));

  // One relinker serves every find, so relinked() counts across them.
  DataRelinker relinker(text(save()), text(save()));
  const auto save_of = [&](const TorrentBuilder& builder) {
    const auto found = relinker.find(inspection_of(builder), text(recorded), torrent(builder));
    // Each result becomes "save path|root rename", or "-" when nothing is found; an empty rename
    // means the root folder's name on disk matches.
    return found ? found->save_path + "|" + found->root_rename : std::string("-");
  };
  EXPECT_EQ(save_of(first), text(moved) + "|");
  EXPECT_EQ(save_of(second), text(moved) + "|Live (2019)") << "the renamed root is to be taken over";
  EXPECT_EQ(save_of(decoy), "-");
  // Two of the three finds succeeded; the refused decoy is not counted.
  EXPECT_EQ(relinker.relinked(), 2);
  // Data still in the recorded folder stays there.
  first.write_payload(recorded);
  // Data back in the recorded folder is preferred over the moved copy, with no rename.
  EXPECT_EQ(save_of(first), text(recorded) + "|");
}

}  // namespace
}  // namespace qm
