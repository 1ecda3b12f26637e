// Deleting a removed torrent's data: its own files only, the folders it
// made once they are empty, never the save folder, never a file outside it.
#include "session/actions/data_removal.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, because std::ofstream does not create them; the
// default text makes every file non-empty.
void write(const fs::path& file, const std::string& text = "data") {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Runs every test once with each disposal, trash and erase, which must behave alike.
class DataRemovalTest : public ::testing::TestWithParam<DataDisposal> {
 protected:
  // The layout holds four of the torrent's files, a user file next to them in cd2, an unrelated
  // file in the save folder and a file outside it.
  void SetUp() override {
    save_ = root_.path() / "Downloads";
    write(save_ / "Album" / "cd1" / "01.flac");
    write(save_ / "Album" / "cd1" / "02.flac");
    write(save_ / "Album" / "cd2" / "01.flac");
    write(save_ / "Album" / "cover.jpg");
    // Not in the torrent's file list, so it and its folder cd2 must survive.
    write(save_ / "Album" / "cd2" / "my notes.txt", "the user's own file");
    write(save_ / "unrelated.iso");
    write(root_.path() / "outside.txt");
  }
  test::TempRoot root_;
  fs::path save_;
  // The trash lives inside the test's folder.
  test::ScopedEnv trash_{"XDG_DATA_HOME", path_text(root_.path() / "xdg")};
};

TEST_P(DataRemovalTest, removes_own_files_and_emptied_folders_and_keeps_everything_else) {
  // Mixes separators to show that backslash paths are accepted; cd3/gone.flac does not exist and
  // is neither counted nor reported.
  const std::vector<std::string> files = {"Album/cd1/01.flac", "Album\\cd1\\02.flac", "Album/cd2/01.flac",
                                          "Album/cover.jpg", "Album/cd3/gone.flac"};
  const DataRemoval result = delete_torrent_data(path_text(save_), files, GetParam());
  EXPECT_TRUE(result.failures.empty()) << result.failures.front();
  // Four of the five listed files existed and were removed.
  EXPECT_EQ(result.files_removed, 4);
  // cd1 held only torrent files, so once emptied it is removed too.
  EXPECT_FALSE(fs::exists(save_ / "Album" / "cd1")) << "emptied: removed";
  EXPECT_TRUE(fs::exists(save_ / "Album" / "cd2" / "my notes.txt")) << "the user's file stays, and its folder";
  EXPECT_FALSE(fs::exists(save_ / "Album" / "cd2" / "01.flac"));
  EXPECT_TRUE(fs::exists(save_ / "Album")) << "still holds cd2";
  EXPECT_TRUE(fs::exists(save_ / "unrelated.iso"));
  EXPECT_TRUE(fs::exists(save_));
}

TEST_P(DataRemovalTest, never_leaves_the_save_folder) {
  // A link inside the save folder that leads back out to the temporary root.
  fs::create_directory_symlink(root_.path(), save_ / "link");
  // A parent step, an absolute path, a path through the link and an empty path each count as a
  // failure; only unrelated.iso is inside and gets removed.
  const std::vector<std::string> files = {"../outside.txt", "/etc/hostname", "link/outside.txt", "", "unrelated.iso"};
  const DataRemoval result = delete_torrent_data(path_text(save_), files, GetParam());
  EXPECT_EQ(result.files_removed, 1);
  EXPECT_EQ(result.failures.size(), 4U) << "three ways out and an empty path";
  EXPECT_TRUE(fs::exists(root_.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(save_ / "unrelated.iso"));
  EXPECT_TRUE(fs::exists(save_)) << "a single file's folder is the save folder: it stays even when empty";
}

TEST_P(DataRemovalTest, reports_a_file_that_could_not_go) {
  // A torrent file whose name on disk is a folder (root can delete anything else).
  const DataRemoval result = delete_torrent_data(path_text(save_), {"Album/cd2"}, GetParam());
  // A listed name that is a folder on disk is reported, not removed recursively, and the message
  // names it.
  ASSERT_EQ(result.failures.size(), 1U);
  EXPECT_NE(result.failures.front().find("cd2"), std::string::npos);
  EXPECT_TRUE(fs::exists(save_ / "Album" / "cd2" / "my notes.txt"));
}

// Instantiates the suite for both disposals.
INSTANTIATE_TEST_SUITE_P(Disposals, DataRemovalTest, ::testing::Values(DataDisposal::trash, DataDisposal::erase));

// With the disposal argument left out, the file still lands in the trash found through
// XDG_DATA_HOME.
TEST(DataRemovalTrashTest, files_go_to_the_desktop_trash) {
  test::TempRoot root;
  test::ScopedEnv trash("XDG_DATA_HOME", path_text(root.path() / "xdg"));
  write(root.path() / "save" / "Film" / "film.mkv", "frames");
  const DataRemoval result = delete_torrent_data(path_text(root.path() / "save"), {"Film/film.mkv"});
  EXPECT_EQ(result.files_removed, 1);
  EXPECT_FALSE(fs::exists(root.path() / "save" / "Film"));
  bool in_trash = false;
  // Searches the whole tree, since where the trash keeps files under xdg is not checked here.
  for (const auto& item : fs::recursive_directory_iterator(root.path() / "xdg")) {
    in_trash = in_trash || item.path().filename() == "film.mkv";
  }
  EXPECT_TRUE(in_trash);
}

}  // namespace
}  // namespace qm
