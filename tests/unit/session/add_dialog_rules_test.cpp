// The add dialog's rules without a window: the file tree's check
// propagation, filter, select and unselect all (hidden items included) and
// priority order; usable names and the name a file list suggests; the drive
// list from mount information; the disk usage; the source notice's states;
// which local folder the seed-root probe takes for a torrent's root.
#include "session/add/add_flows.h"
#include "session/add/add_rules.h"
#include "session/add/file_tree_model.h"
#include "support/file_bytes.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace qm {
namespace {

// album/cd1/{a,b}, album/cd2/deep/c, album/notes.txt; indexes out of path order.
std::vector<TorrentFileEntry> album() {
  // The paths mix separators and have leading and trailing slashes, yet they are expected to form
  // one album tree. Index 4's empty path is skipped, which is why four files count.
  return {{0, "album/cd1/a.flac", 100},
          {1, "album\\cd1\\b.flac", 200},
          {2, "/album/cd2/deep/c.flac/", 300},
          {3, "album/notes.txt", 5},
          {4, "", 9}};
}

// Returns the child row under parent whose display text equals name, or an invalid index when none
// does.
QModelIndex child(const FileTreeModel& model, const QModelIndex& parent, const QString& name) {
  for (int row = 0; row < model.rowCount(parent); ++row) {
    const QModelIndex item = model.index(row, 0, parent);
    if (item.data().toString() == name) return item;
  }
  return {};
}

// The check state role comes back as an int and is converted to Qt::CheckState.
Qt::CheckState state(const QModelIndex& index) {
  return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
}

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt models need an application object, so one is ensured before the files are set.
    test::ensure_core_application();
    model.set_files(album());
    // single_top_level is the album folder that every kept path shares.
    root = model.single_top_level();
    cd1 = child(model, root, "cd1");
    cd2 = child(model, root, "cd2");
    deep = child(model, cd2, "deep");
  }
  FileTreeModel model;
  QModelIndex root, cd1, cd2, deep;
};

TEST_F(FileTreeTest, builds_folders_once_with_summed_sizes_and_skips_empty_paths) {
  ASSERT_TRUE(root.isValid());
  EXPECT_EQ(root.data().toString(), "album");
  EXPECT_EQ(model.rowCount(root), 3);  // cd1, cd2, notes.txt
  EXPECT_EQ(model.rowCount(cd1), 2);
  EXPECT_EQ(model.file_count(), 4);
  // The root's size column sums the four files, 100+200+300+5 = 605 bytes.
  EXPECT_EQ(model.index(0, FileTreeModel::SIZE_COLUMN, {}).data().toString(), "605.0 B");
  // The search text is the item's path from the root with forward slashes, even for b.flac, which
  // was given with backslashes.
  EXPECT_EQ(cd1.data(FileTreeModel::SEARCH_TEXT_ROLE).toString(), "album/cd1");
  EXPECT_EQ(child(model, cd1, "b.flac").data(FileTreeModel::SEARCH_TEXT_ROLE).toString(), "album/cd1/b.flac");
  EXPECT_EQ(model.parent(child(model, deep, "c.flac")), deep);
  // Priorities come one per file in index order, 1 for checked and 0 for unchecked.
  EXPECT_EQ(model.priorities(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(FileTreeTest, folder_checks_go_down_and_ancestors_follow_their_children) {
  int changes = 0;
  // Counting dataChanged signals bounds how many reports one check produces.
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
  ASSERT_TRUE(model.setData(cd2, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(state(deep), Qt::Unchecked);
  EXPECT_EQ(state(child(model, deep, "c.flac")), Qt::Unchecked);
  EXPECT_EQ(state(root), Qt::PartiallyChecked);
  // Only index 2, c.flac, lies under cd2, so only its priority drops to 0.
  EXPECT_EQ(model.priorities(), (std::vector<int>{1, 1, 0, 1}));
  // One report for cd2, one per folder range below it, one for the root: never one per file.
  EXPECT_LE(changes, 4);

  // One file of cd1 off: cd1 partial; root stays partial.
  ASSERT_TRUE(model.setData(child(model, cd1, "a.flac"), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(state(cd1), Qt::PartiallyChecked);
  EXPECT_EQ(state(root), Qt::PartiallyChecked);
  // The other off too: cd1 unchecked; only notes.txt is left, so the root is partial.
  ASSERT_TRUE(model.setData(child(model, cd1, "b.flac"), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(state(cd1), Qt::Unchecked);
  EXPECT_EQ(state(root), Qt::PartiallyChecked);
  ASSERT_TRUE(model.setData(child(model, root, "notes.txt"), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(state(root), Qt::Unchecked);
  // With every file off, the counts and the checked size fall to zero.
  EXPECT_EQ(model.checked_file_count(), 0);
  EXPECT_EQ(model.checked_size(), 0);
  // A partly checked folder clicked becomes checked with everything below it.
  ASSERT_TRUE(model.setData(deep, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(state(cd2), Qt::Checked);
  // Checking the root rechecks every file, restoring all four priorities and 605 bytes.
  ASSERT_TRUE(model.setData(root, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(model.priorities(), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(state(cd1), Qt::Checked);
  EXPECT_EQ(model.checked_size(), 605);
}

TEST_F(FileTreeTest, filter_shows_ancestors_and_select_all_reaches_hidden_files) {
  FileTreeFilterModel shown(model);
  // The filter is trimmed and matches regardless of case, so it finds c.flac, and only the
  // ancestors of a match stay visible.
  model.set_filter("  C.FLAC ");
  ASSERT_EQ(shown.rowCount(), 1);
  const QModelIndex shown_root = shown.index(0, 0);
  ASSERT_EQ(shown.rowCount(shown_root), 1);  // cd2 only
  const QModelIndex shown_cd2 = shown.index(0, 0, shown_root);
  EXPECT_EQ(shown_cd2.data().toString(), "cd2");
  EXPECT_EQ(shown.rowCount(shown.index(0, 0, shown_cd2)), 1);
  EXPECT_FALSE(model.is_visible(cd1));

  // Unselect all also unchecks what the filter hides.
  model.set_all_checked(false);
  EXPECT_EQ(model.priorities(), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(state(cd1), Qt::Unchecked);
  EXPECT_EQ(state(root), Qt::Unchecked);
  model.set_all_checked(true);
  EXPECT_EQ(model.checked_file_count(), 4);
  EXPECT_EQ(state(root), Qt::Checked);

  // A folder's own path matches: everything under it shows.
  model.set_filter("cd1");
  EXPECT_EQ(shown.rowCount(shown.index(0, 0)), 1);
  // Under the shown root only cd1 remains, and both its files show because the folder itself
  // matched.
  EXPECT_EQ(shown.rowCount(shown.index(0, 0, shown.index(0, 0))), 2);
  model.set_filter("");
  EXPECT_EQ(shown.rowCount(shown.index(0, 0)), 3);
  // A rebuild keeps the filter.
  model.set_filter("notes");
  model.set_files(album());
  // After the rebuild, the first child of album is hidden because the earlier notes filter is
  // still applied.
  EXPECT_FALSE(model.is_visible(model.index(0, 0, model.index(0, 0))));
}

TEST(FileTreePlaceholder, no_files_shows_the_placeholder_unchecked_and_gives_no_priorities) {
  test::ensure_core_application();
  FileTreeModel model;
  // With no files, the second argument becomes one placeholder row that cannot be checked and
  // gives no priorities. Without it the model has no rows.
  model.set_files({}, "Metadata will load");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.index(0, 0).data().toString(), "Metadata will load");
  EXPECT_FALSE(model.index(0, 0).data(Qt::CheckStateRole).isValid());
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(model.priorities().empty());
  model.set_files({});
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(AddNames, usable_names_and_names_from_files) {
  struct Case {
    std::string name;
    bool usable;
  };
  // A name is unusable when blank, when it is the given loading text, a bracketed loading text or
  // the same text in Russian, or when it looks like a domain. A dotted file name stays usable.
  for (const Case& c : std::vector<Case>{{"Ubuntu ISO", true},
                                         {"  ", false},
                                         {"(Loading Metadata)", false},
                                         {"Please wait: loading metadata...", false},
                                         {"Подождите: загрузка метаданных...", false},
                                         {"example.com", false},
                                         {"Film.2024.mkv", true}}) {
    EXPECT_EQ(is_usable_name(c.name, "Please wait: loading metadata..."), c.usable) << c.name;
  }
  struct Files {
    std::vector<std::string> paths;
    std::string name;
  };
  // A shared top folder gives the name and a single file gives its base name. With no shared top
  // folder, the first file's base name is used, as x and a show; no files give empty text.
  for (const Files& c : std::vector<Files>{{{}, ""},
                                           {{"/one/file.bin"}, "file.bin"},
                                           {{"root/a", "root\\sub\\b"}, "root"},
                                           {{"a/x", "b/y"}, "x"},
                                           {{"root/a", "loose.txt"}, "a"}}) {
    std::vector<TorrentFileEntry> files;
    for (const std::string& path : c.paths) files.push_back({static_cast<int>(files.size()), path, 1});
    EXPECT_EQ(name_from_files(files), c.name);
  }
}

TEST(AddDrives, mount_points_keep_local_fixed_filesystems_then_home) {
  const std::string mountinfo =
      "21 27 0:20 / /proc rw - proc proc rw\n"
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "28 27 254:1 / /data rw - xfs /dev/vdb rw\n"
      "29 27 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "30 27 254:0 /srv/etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
      "31 27 0:40 / /mnt/share rw - nfs4 server:/share rw\n"
      "32 27 0:41 / /tmp rw - tmpfs tmpfs rw\n"
      "33 27 254:2 / /boot/efi rw - vfat /dev/vda2 rw\n"
      "34 27 254:3 / /mnt/my\\040disk rw - btrfs /dev/vdc rw\n"
      "35 27 254:1 / /data rw - xfs /dev/vdb rw\n"
      "broken line\n";
  // Devices are named by the major:minor field of each mount line.
  const auto removable = [](const std::string& device) { return device == "8:17"; };
  // Kept are /, /data once despite its repeat, and the btrfs mount with \040 turned into a space.
  // Dropped are the proc, tmpfs and nfs4 mounts, the removable device, the bind of /srv/etc/hosts,
  // /boot/efi and the unparseable line.
  EXPECT_EQ(local_mount_points(mountinfo, removable),
            (std::vector<std::string>{"/", "/data", "/mnt/my disk"}));

  const std::vector<std::string> drives{"/", "/data", "/home/u"};
  // Drives match on whole path components, and the longest match wins, so /database falls under /
  // rather than /data.
  EXPECT_EQ(drive_root_of("/data/films/x", drives), "/data");
  EXPECT_EQ(drive_root_of("/database", drives), "/");
  EXPECT_EQ(drive_root_of("/home/u/Downloads", drives), "/home/u");
  // A path under no listed drive gives empty text.
  EXPECT_EQ(drive_root_of("/x", {"/data"}), "");
  // Choosing the drive the path lies on keeps the path; another drive gives its Quillmere folder.
  EXPECT_EQ(path_for_drive("/data/films", "/data", drives), "/data/films");
  // Choosing another drive gives that drive's Quillmere folder rather than the same relative path.
  EXPECT_EQ(path_for_drive("/data/films", "/home/u", drives), "/home/u/Quillmere");
  // Reads this machine's real tables and expects at least one drive.
  const std::vector<std::string> real = _list_non_removable_drives();
  ASSERT_FALSE(real.empty());
}

TEST(AddDiskUsage, percent_text_and_shortage) {
  // DriveSpace here is free 250 of 1000, so used is (1000-250)/1000 = 75 percent. 100 needed bytes
  // fit in 250 free, while 251 in the next call do not.
  const DiskUsage usage = disk_usage("/data", DriveSpace{250, 1000}, 100, "en");
  EXPECT_EQ(usage.percent, 75);
  EXPECT_EQ(usage.text, "/data used 75% | free 250.0 B of 1000.0 B");
  EXPECT_FALSE(usage.short_of_space);
  const DiskUsage short_of = disk_usage("/data", DriveSpace{250, 1000}, 251, "ru");
  EXPECT_TRUE(short_of.short_of_space);
  EXPECT_EQ(short_of.text, "/data занято 75% | свободно 250.0 B из 1000.0 B");
  // Without space data the text is just the path, and an empty path gives empty text. A zero total
  // gives 0 percent rather than a division by zero.
  EXPECT_EQ(disk_usage("/data", std::nullopt, 0, "en").text, "/data");
  EXPECT_EQ(disk_usage("", DriveSpace{1, 2}, 0, "en").text, "");
  EXPECT_EQ(disk_usage("/z", DriveSpace{0, 0}, 0, "en").percent, 0);
  EXPECT_EQ(drive_item_text("/data", DriveSpace{250, 1000}, "en"), "/data (free 250.0 B of 1000.0 B)");
  EXPECT_EQ(drive_item_text("/data", std::nullopt, "en"), "/data");
}

TEST(AddSourceNotice, every_status_reads_as_its_title_with_reason_and_list_lines) {
  struct Case {
    SourceTrust trust;
    std::string title;
    std::string url_line;
    bool list_line;
  };
  // The default trust has no list-unavailable line, while an evaluate result does. Hosts are shown
  // lowercased without user, port or stray dots. dangerous9 reads as level 4 and a plain dangerous
  // as level 1.
  const std::vector<Case> cases{
      {SourceTrust{}, "Source site is unknown", "Source URL: not detected.", false},
      {SourceTrustJudge().evaluate(""), "Source site is unknown", "Source URL: not detected.", true},
      {SourceTrustJudge().evaluate("https://User@Tracker.Example.org:8080/x"), "Unverified source site",
       "Source URL: tracker.example.org", true},
      {SourceTrust{"https://a.org", true, true, true, "", "", "", ""}, "Verified source site", "Source URL: a.org", false},
      {SourceTrust{"a.org", false, true, true, "CAUTION", "r", "", ""}, "Source requires caution", "Source URL: a.org", false},
      {SourceTrust{"x://..b.org..:1/p", false, true, true, "dangerous9", "", "", ""}, "Dangerous source (level 4)",
       "Source URL: b.org", false},
      {SourceTrust{"", false, false, true, "dangerous", "", "", ""}, "Dangerous source (level 1)", "Source URL: not detected.",
       false},
  };
  for (const Case& c : cases) {
    const SourceNoticeText notice = source_notice_text(c.trust, "en");
    EXPECT_EQ(notice.title, c.title) << c.trust.status;
    EXPECT_EQ(notice.url_line, c.url_line) << c.trust.source_url;
    EXPECT_EQ(notice.text.find("Trusted sites list is unavailable") != std::string::npos, c.list_line) << c.title;
    // The reason line appears only when the trust carries a reason.
    EXPECT_EQ(notice.text.find("Reason: r") != std::string::npos, c.trust.reason == "r");
  }
  const SecurityBlockText block =
      security_block_text("bad", {"../a", " ", "b", "c", "d", "e", "f"}, {"link"}, "en");
  // The blank path is dropped and only five unsafe paths are listed; with nothing given, the
  // details are a dash.
  EXPECT_EQ(block.details, "Reason: bad\nUnsafe file paths: ../a, b, c, d, e\nLink entries in torrent: link");
  EXPECT_EQ(security_block_text("", {}, {}, "en").details, "-");
}

TEST(SeedRootProbe, takes_the_best_similar_folder_whose_sampled_files_are_all_there) {
  namespace fs = std::filesystem;
  // Album/{01..10}.flac of 4 bytes each, 00.cue of unknown size (0), and a file outside the root.
  std::vector<TorrentFileEntry> files{{0, "Album\\00.cue", 0}};
  // Names 01 to 10 are the last two digits of 101 to 110.
  for (int i = 1; i <= 10; ++i) files.push_back({i, "Album/" + std::to_string(100 + i).substr(1) + ".flac", 4});
  files.push_back({11, "Other/x.bin", 4});
  const auto put = [](const fs::path& folder, int count, const std::string& bytes) {
    // The cue file gets arbitrary bytes because its listed size of 0 is not checked.
    test::write_bytes(folder / "00.cue", "any size");
    for (int i = 1; i <= count; ++i) test::write_bytes(folder / (std::to_string(100 + i).substr(1) + ".flac"), bytes);
  };
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> lay_out;  // the add path's content
    std::optional<std::string> taken;
  };
  // The probe looks in the add path for a folder whose name resembles the root Album, other than
  // Album itself. All sampled files there must exist with their listed sizes, and it returns that
  // folder's name or nothing.
  const std::vector<Case> cases{
      {"case_differs", [&](const fs::path& p) { put(p / "ALBUM", 10, "data"); }, "ALBUM"},
      // Only the first 8 of the root's files are looked at.
      {"unsampled_files_missing", [&](const fs::path& p) { put(p / "album", 7, "data"); }, "album"},
      {"sampled_file_missing", [&](const fs::path& p) { put(p / "album", 6, "data"); }, std::nullopt},
      {"size_differs", [&](const fs::path& p) { put(p / "album", 10, "datum"); }, std::nullopt},
      {"best_fails_next_taken",
       [&](const fs::path& p) {
         put(p / "album 2", 10, "bad");  // nearer in length, so looked at first
         put(p / "Album (2020)", 10, "data");
       },
       "Album (2020)"},
      {"root_itself_skipped", [&](const fs::path& p) { put(p / "Album", 10, "data"); }, std::nullopt},
      {"link_refused",
       [&](const fs::path& p) {
         put(p / "real", 10, "data");
         fs::create_directories(p / "ALBUM");
         for (const auto& entry : fs::directory_iterator(p / "real")) {
           // Files reached through symlinks do not count, so a folder made of links is refused.
           fs::create_symlink(entry.path(), p / "ALBUM" / entry.path().filename());
         }
       },
       std::nullopt},
      {"nothing_similar", [&](const fs::path& p) { put(p / "Elsewhere", 10, "data"); }, std::nullopt},
  };
  test::TempRoot root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own add path so that folders from one case cannot satisfy another.
    const fs::path add_path = root.path() / c.name;
    fs::create_directories(add_path);
    c.lay_out(add_path);
    EXPECT_EQ(probe_similar_root(files, path_text(add_path)), c.taken);
  }
  // An empty add path and a torrent whose only path is / give no folder.
  EXPECT_EQ(probe_similar_root(files, ""), std::nullopt);
  EXPECT_EQ(probe_similar_root({{0, "/", 1}}, path_text(root.path())), std::nullopt);
}

}  // namespace
}  // namespace qm
