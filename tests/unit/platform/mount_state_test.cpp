// Whether a save folder lies on a drive that is not mounted, judged from a
// mount table and an fstab given as text.
#include "platform/mount_state.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qm {
namespace {

std::string user_name() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

std::string mount_line(const std::string& point) {
  return "36 25 8:17 / " + point + " rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
}

TEST(MountStateTest, folders_on_unmounted_drives_are_told_from_ordinary_missing_folders) {
  const std::string tag = "quillmere-test-" + std::to_string(::getpid());
  const std::string fstab = "# <file system> <mount point> <type>\nUUID=1 / ext4 defaults 0 1\n"
                            "UUID=2 /srv/" + tag + " ext4 nofail 0 2\n"
                            "UUID=3 none swap sw 0 0\n"
                            "UUID=4 /mnt/" + tag + "\\040disk ext4 nofail 0 2\n";
  const std::string root_only = mount_line("/");
  struct Case {
    std::string folder;
    std::string mountinfo;
    bool on_missing_mount;
  };
  const Case cases[] = {
      // A drive mounted by hand under /mnt, away or back.
      {"/mnt/" + tag + "-usb/Movies", root_only, true},
      {"/mnt/" + tag + "-usb/Movies", root_only + mount_line("/mnt/" + tag + "-usb"), false},
      // The desktop's automount folder and /media/LABEL.
      {"/media/" + user_name() + "/" + tag + "/Downloads", root_only, true},
      {"/media/" + tag + "/Downloads", root_only, true},
      {"/run/media/" + user_name() + "/" + tag + "/x", root_only, true},
      {"/run/media/" + user_name() + "/" + tag + "/x", root_only + mount_line("/run/media/" + user_name() + "/" + tag),
       false},
      // A configured mount point that is not mounted, with an escaped space.
      {"/srv/" + tag + "/data", root_only, true},
      {"/srv/" + tag + "/data", root_only + mount_line("/srv/" + tag), false},
      {"/mnt/" + tag + " disk/films", root_only, true},
      {"/mnt/" + tag + " disk/films", root_only + mount_line("/mnt/" + tag + "\\040disk"), false},
      // Plain folders that do not exist yet are created as before.
      {"/home/" + tag + "/Downloads/new", root_only, false},
      {"/srv/" + tag + "-other/data", root_only, false},
      {"relative/folder", root_only, false},
      {"", root_only, false},
      // A folder that exists is there, whatever the tables say.
      {std::filesystem::temp_directory_path().string(), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folder_on_missing_mount(c.folder, c.mountinfo, fstab), c.on_missing_mount) << c.folder;
  }
}

TEST(MountStateTest, this_machines_tables_know_the_root_file_system) {
  EXPECT_FALSE(folder_on_missing_mount(std::filesystem::temp_directory_path().string()));
  EXPECT_FALSE(folder_on_missing_mount("/tmp/quillmere-test-no-such-folder/sub"));
}

}  // namespace
}  // namespace qm
