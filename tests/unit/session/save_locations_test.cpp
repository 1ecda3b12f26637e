// Save folders across moves: normalising stored and typed save paths (the
// portable folder carried elsewhere, user folders and homes that moved,
// relative paths, Cyrillic names, files, unplugged drives), content names,
// the extra folder of flat torrents, refused folders, and the folders the
// configuration keeps.
#include "platform/user_folders.h"
#include "session/locations/save_locations.h"
#include "session/locations/save_paths.h"
#include "session/window_settings.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace qm {
namespace {

namespace fs = std::filesystem;

std::string text(const fs::path& path) { return path_text(path); }

// Parent folders are made first, so a file can go below a folder that does not exist yet. The
// stream closes at the end of the statement.
void make_file(const fs::path& path, std::string_view data = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

class SaveLocationsTest : public ::testing::Test {
 protected:
  // Downloads is created and Data is not, so weakly_canonical resolves only the existing prefix of
  // the Data path. The cases compare against these two texts.
  SaveLocationsTest() {
    fs::create_directories(root_.path() / "Downloads");
    downloads_ = text(fs::weakly_canonical(root_.path() / "Downloads"));
    data_ = text(fs::weakly_canonical(root_.path() / "Data"));
    // This is the home handed to UserFolders. Stored paths under other homes are matched against
    // folders created below it.
    home_ = root_.path() / "home-now";
    fs::create_directories(home_);
  }
  test::TempRoot root_;
  std::string downloads_;
  std::string data_;
  fs::path home_;
};

TEST_F(SaveLocationsTest, stored_save_paths_normalise_onto_the_folders_of_today) {
  fs::create_directories(fs::path(downloads_) / "Films");
  fs::create_directories(home_ / "Документы" / "Кино и сериалы");
  fs::create_directories(home_ / "Torrents" / "Linux images");
  fs::create_directories(root_.path() / "Мои загрузки" / "Фильмы 2024");
  make_file(fs::path(downloads_) / "Movies" / "film.mkv");
  make_file(root_.path() / "elsewhere" / "notes.txt");
  // The process id keeps the mount folder from existing, so the path cannot resolve anywhere.
  const std::string unplugged = "/media/qm-unplugged-" + std::to_string(::getpid()) + "/Downloads/Concerts";

  UserFolders folders;
  folders.home = text(home_);
  // The Documents entry lets an old .../Documents path resolve to the desktop's Документы folder.
  // The relative Videos value is dropped, as the UserFolders test below shows.
  folders.user_dirs = parse_user_dirs(
      "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME\"\nXDG_VIDEOS_DIR=relative/skipped\n",
      folders.home);

  struct Case {
    const char* what;
    std::string stored;
    std::string expected;
  };
  // A remap looks for the last Downloads or Data component, with Data winning, and keeps the tail
  // after it. A remapped target need not exist, and an existing file below it gives its folder.
  // Relative paths and paths under another home are only rewritten when the folder is found below
  // the default folder or home_; otherwise they stay as written.
  const std::vector<Case> cases = {
      {"empty: the default folder", "  ", downloads_},
      {"an existing folder stays as written", text(root_.path() / "Мои загрузки" / "Фильмы 2024"),
       text(root_.path() / "Мои загрузки" / "Фильмы 2024")},
      {"old portable root moved", "/mnt/old-stick/Quillmere/Downloads/Movies", downloads_ + "/Movies"},
      {"old portable root, folder not made yet", "/srv/old/Quillmere/Downloads/New", downloads_ + "/New"},
      {"old portable root on a Windows drive", "D:\\Portable\\Quillmere\\Downloads\\Фильмы 2024",
       downloads_ + "/Фильмы 2024"},
      {"last Downloads component counts, any case", "/old/downloads/x/DOWNLOADS/Series/ ./../S1",
       downloads_ + "/Series/S1"},
      {"Data marker wins over Downloads", "/old/Quillmere/Data/Downloads/x", data_ + "/Downloads/x"},
      {"a user's own Downloads folder that is gone", "/home/someone/Downloads/Films", downloads_ + "/Films"},
      {"a file below the remapped folder gives its folder", "/old/Quillmere/Downloads/Movies/film.mkv",
       downloads_ + "/Movies"},
      {"an existing file elsewhere stays as written", text(root_.path() / "elsewhere" / "notes.txt"),
       text(root_.path() / "elsewhere" / "notes.txt")},
      {"relative path below the default folder", "Films", downloads_ + "/Films"},
      {"relative path that does not exist stays", "Nowhere/else", "Nowhere/else"},
      {"Documents moved and renamed by the desktop", "/home/olduser/Documents/Кино и сериалы",
       text(home_ / "Документы" / "Кино и сериалы")},
      {"another home folder", "/home/olduser/Torrents/Linux images", text(home_ / "Torrents" / "Linux images")},
      {"another home without the folder stays", "/home/olduser/Torrents/Gone", "/home/olduser/Torrents/Gone"},
      {"unplugged drive is not remapped", unplugged, unplugged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_save_path(c.stored, folders), c.expected) << c.what;
  }
}

TEST_F(SaveLocationsTest, home_and_variables_expand_before_the_rules) {
  fs::create_directories(home_ / "Torrents");
  test::ScopedEnv home("HOME", text(home_));
  test::ScopedEnv place("QM_TEST_PLACE", "Torrents");
  // HOME and the test variable hold only for this scope; ~, $NAME and ${NAME} all expand before
  // the remap rules run.
  EXPECT_EQ(normalize_save_path("~/Torrents"), text(home_ / "Torrents"));
  EXPECT_EQ(normalize_save_path("$HOME/${QM_TEST_PLACE}"), text(home_ / "Torrents"));
  // An empty result means no remap: the path is relative or has no marker folder.
  EXPECT_EQ(remap_portable_path("relative/Downloads/x", true), "");
  EXPECT_EQ(remap_portable_path("/no/markers/here", true), "");
}

TEST(UserFoldersTest, user_dirs_lines_need_an_absolute_or_home_value) {
  // A value must be quoted and either absolute or starting with $HOME/. $HOMEx, the relative
  // Videos, the line without = and the commented line are all dropped. Keys lose the XDG_ and _DIR
  // parts, and /srv/music/ loses its trailing slash.
  const auto dirs = parse_user_dirs(
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"/srv/music/\"\nXDG_X_DIR=\"$HOMEx\"\n"
      "XDG_VIDEOS_DIR=\"Videos\"\nBROKEN\n#XDG_PICTURES_DIR=\"$HOME/P\"\n",
      "/home/me");
  EXPECT_EQ(dirs, (std::vector<std::pair<std::string, std::string>>{{"DOCUMENTS", "/home/me/Docs"},
                                                                    {"MUSIC", "/srv/music"}}));
}

TEST(ContentNameTest, names_lose_what_a_folder_name_cannot_hold) {
  // Characters a folder name cannot hold, and tabs and newlines, become spaces, and runs of them
  // collapse into one. Leading and trailing dots and spaces are stripped, so a name made only of
  // these becomes empty.
  EXPECT_EQ(sanitize_content_rename("  A:*B  C.  "), "A B C");
  EXPECT_EQ(sanitize_content_rename("..Movie<2024>|\"Cut\"?.."), "Movie 2024 Cut");
  EXPECT_EQ(sanitize_content_rename("a/b\\c\td\ne"), "a b c d e");
  EXPECT_EQ(sanitize_content_rename(":*?<>|/ . "), "");
  EXPECT_EQ(sanitize_content_rename("Фильм: часть 1"), "Фильм часть 1");
  const std::string long_name(70, 'a');
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "ж";
  // 140 ASCII characters are cut to CONTENT_NAME_MAX_CHARS, where bytes and characters agree.
  EXPECT_EQ(sanitize_content_rename(long_name + long_name).size(), CONTENT_NAME_MAX_CHARS);
  // 120 characters of two bytes each: never cut inside a character.
  EXPECT_EQ(sanitize_content_rename(long_name + cyrillic), long_name + cyrillic.substr(0, 2 * 50));
}

TEST_F(SaveLocationsTest, flat_torrents_get_a_folder_of_their_name_only_when_asked) {
  const std::vector<TorrentFileEntry> flat = {{0, "a.bin", 1}, {1, "b.bin", 2}};
  const std::vector<TorrentFileEntry> rooted = {{0, "Album/a.bin", 1}, {1, "Album/b.bin", 2}};
  const std::vector<TorrentFileEntry> single = {{0, "a.bin", 1}};
  const std::vector<TorrentFileEntry> slashes = {{0, "/a.bin/", 1}, {1, "\\b.bin", 2}, {2, "  ", 3}};
  // Leading or trailing slashes and backslashes do not form a folder, so the slashes list still
  // counts as flat. A single file never does.
  EXPECT_TRUE(is_multi_file_torrent_without_parent_folder(flat));
  EXPECT_TRUE(is_multi_file_torrent_without_parent_folder(slashes));
  EXPECT_FALSE(is_multi_file_torrent_without_parent_folder(rooted));
  EXPECT_FALSE(is_multi_file_torrent_without_parent_folder(single));

  // The subfolder name is cleaned like a content name, so "My: Album." becomes "My Album".
  const FlatSubfolder applied = resolve_flat_subfolder_save_path(downloads_, flat, "My: Album.", true);
  EXPECT_TRUE(applied.applied);
  EXPECT_EQ(applied.path, downloads_ + "/My Album");
  // The subfolder is used only when the option is on and the torrent is flat. A name that cleans
  // to nothing keeps the base path, and a blank base gives an empty path.
  EXPECT_FALSE(resolve_flat_subfolder_save_path(downloads_, flat, "My Album", false).applied);
  EXPECT_FALSE(resolve_flat_subfolder_save_path(downloads_, rooted, "My Album", true).applied);
  EXPECT_FALSE(resolve_flat_subfolder_save_path(downloads_, single, "My Album", true).applied);
  const FlatSubfolder nameless = resolve_flat_subfolder_save_path(downloads_, flat, "..", true);
  EXPECT_FALSE(nameless.applied);
  EXPECT_EQ(nameless.path, downloads_);
  EXPECT_EQ(resolve_flat_subfolder_save_path(" ", flat, "x", true).path, "");
}

TEST_F(SaveLocationsTest, refused_save_folders_say_why_and_write_nothing_outside) {
  const fs::path target = root_.path() / "chosen";
  const auto problem = [](const std::string& path) {
    const auto found = check_save_folder(path);
    return found ? found->key : std::string("ok");
  };
  // The parent reference is refused before anything is made, so no escape folder appears outside
  // the chosen one.
  EXPECT_EQ(problem(text(target / ".." / "escape")), "save_folder_parent_reference");
  EXPECT_FALSE(fs::exists(root_.path() / "escape"));
  EXPECT_EQ(problem("relative/place"), "save_folder_not_absolute");
  make_file(root_.path() / "a-file");
  EXPECT_EQ(problem(text(root_.path() / "a-file")), "save_folder_is_file");
  // /proc/self refuses new entries, which yields the not-writable key.
  EXPECT_EQ(problem("/proc/self/quillmere-cannot-be-here"), "save_folder_not_writable");
  // A folder that passes is created empty by the check itself.
  EXPECT_EQ(problem(text(target / "Новая папка")), "ok");
  EXPECT_TRUE(fs::is_directory(target / "Новая папка"));
  EXPECT_TRUE(fs::is_empty(target / "Новая папка"));
}

TEST_F(SaveLocationsTest, configured_folders_are_repaired_remembered_and_read_back) {
  Json config = Json::object();
  WindowSettings settings(config);
  // SaveLocations reads and writes this config object directly, so each step sets a value and
  // reads it back from config.
  SaveLocations locations(config, settings);

  config["save_path"] = "/mnt/old-stick/Quillmere/Downloads/Movies";
  // A remap is kept only once its folder exists. This first call falls back to the default; the
  // second, after Movies is made, keeps the remapped path.
  locations.ensure_save_path();
  EXPECT_EQ(config["save_path"], downloads_) << "a remap that does not exist yet falls back to the default";
  fs::create_directories(fs::path(downloads_) / "Movies");
  config["save_path"] = "/mnt/old-stick/Quillmere/Downloads/Movies";
  locations.ensure_save_path();
  EXPECT_EQ(config["save_path"], downloads_ + "/Movies");
  config["save_path"] = "";
  locations.ensure_save_path();
  EXPECT_EQ(config["save_path"], downloads_);

  // Remembering a path writes it as the save path and creates the folder.
  locations.remember_last_save_path(text(root_.path() / "Picked folder"));
  EXPECT_EQ(config["save_path"], text(root_.path() / "Picked folder"));
  EXPECT_TRUE(fs::is_directory(root_.path() / "Picked folder"));

  // With no open-torrent folder stored, the save path is returned. A quoted file path is stored as
  // its folder, and once that folder is gone the save path comes back again.
  EXPECT_EQ(locations.last_open_torrent_dir(), text(root_.path() / "Picked folder"));
  make_file(root_.path() / "torrents" / "one.torrent");
  locations.set_last_open_torrent_dir("\"" + text(root_.path() / "torrents" / "one.torrent") + "\"");
  EXPECT_EQ(config["ui"]["last_open_torrent_dir"], text(root_.path() / "torrents"));
  EXPECT_EQ(locations.last_open_torrent_dir(), text(root_.path() / "torrents"));
  fs::remove_all(root_.path() / "torrents");
  EXPECT_EQ(locations.last_open_torrent_dir(), text(root_.path() / "Picked folder"));

  // Text values are trimmed and compared without case. "Enabled" and "y" turn the option on, while
  // "off", unknown words and null leave it off.
  for (const auto& [stored, expected] : std::vector<std::pair<Json, bool>>{
           {true, true}, {" Enabled ", true}, {"y", true}, {"off", false}, {"maybe", false}, {Json(), false}}) {
    config["ui"]["add_flat_torrent_subfolder"] = stored;
    EXPECT_EQ(locations.flat_subfolder_enabled(), expected) << stored.dump();
  }
  locations.set_flat_subfolder_enabled(true);
  EXPECT_EQ(config["ui"]["add_flat_torrent_subfolder"], true);

  config["ui"]["move_completed_to_path"] = text(root_.path() / "Done");
  config["ui"]["move_completed_to_enabled"] = "no";
  // The target is given only while the enabled flag reads as true: "no" yields an empty string and
  // "on" yields the path.
  EXPECT_EQ(locations.move_completed_target(), "");
  config["ui"]["move_completed_to_enabled"] = "on";
  EXPECT_EQ(locations.move_completed_target(), text(root_.path() / "Done"));
}

}  // namespace
}  // namespace qm
