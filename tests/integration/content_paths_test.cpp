// Finding a torrent's files and folder for open file, open folder and
// reveal after its folder was renamed on disk, with the real engine; the
// desktop opener receives every path as one argument.
#include "core/engine/torrent_core.h"
#include "platform/desktop_shell.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"
#include "session/locations/content_paths.h"
#include "session/locations/saved_paths.h"
#include "support/file_bytes.h"
#include "support/loopback_config.h"
#include "support/temp_root.h"
#include "support/torrent_builder.h"
#include "support/wait.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TorrentBuilder;

std::string text(const fs::path& path) { return path_text(path); }

// Records what it is asked to open or show; `show_works` plays a desktop
// with or without a file manager on the bus.
struct RecordingShell final : DesktopShell {
  bool open_path(const std::string& path) override {
    opened.push_back(path);
    return true;
  }
  bool show_item(const std::string& path) override {
    shown.push_back(path);
    return show_works;
  }
  bool show_works = false;
  std::vector<std::string> opened;
  std::vector<std::string> shown;
};

TEST(ContentPathsTest, a_renamed_content_folder_is_found_opened_and_recorded) {
  test::TempRoot root;
  const fs::path save = root.path() / "Downloads";
  const TorrentBuilder builder =
      TorrentBuilder::multi_file("Season One", {{{"e01.mkv"}, test::pattern_data(90 * 1024, 51)},
                                                {{"subs", "e01.srt"}, test::pattern_data(3 * 1024, 52)}})
          .piece_length(16 * 1024);
  const fs::path torrent = root.path() / "in" / "season.torrent";
  builder.write_torrent(torrent);
  builder.write_payload(save);
  const std::string hash = builder.build().info_hash;

  TorrentCoreOptions options;
  options.route_probes = false;
  TorrentCore engine(test::loopback_engine_config(save), options);
  AddTorrentFileOptions add;
  add.save_path = text(save);
  add.seed_if_exists = true;
  ASSERT_EQ(engine.add_torrent_file(text(torrent), add), hash);
  ASSERT_TRUE(test::wait_until([&] {
    for (const TorrentStatus& s : engine.get_status_snapshot()) {
      if (s.info_hash == hash && s.is_seed) return true;
    }
    return false;
  }, 20s));
  engine.pause_torrent(hash);

  FixedEngineSource engines(engine);
  ListRuntimeState runtime;
  runtime._session_entries[hash] = Json{{"type", "torrent"}, {"path", text(torrent)}, {"save_path", text(save)}};
  SavedPaths paths(runtime, nullptr, nullptr);
  const Json config = Json{{"save_path", text(save)}};
  RecordingShell shell;
  ContentPaths content(engines, runtime, paths, config, shell);

  EXPECT_EQ(content.pick_primary_file(hash), "Season One/e01.mkv");
  // The user renamed the folder on disk.
  fs::rename(save / "Season One", save / "Season One (2019)");
  EXPECT_EQ(content.resolve_file_path("Season One/subs/e01.srt", hash),
            text(save / "Season One (2019)" / "subs" / "e01.srt"));
  EXPECT_EQ(content.torrent_content_root_dir(hash), text(save / "Season One (2019)"));

  const OpenOutcome folder = content.open_torrent_folder(hash);
  EXPECT_FALSE(folder.shown);
  EXPECT_EQ(shell.opened, (std::vector<std::string>{text(save / "Season One (2019)")}));

  // Open file: the resolved file itself goes to the opener.
  shell.opened.clear();
  EXPECT_FALSE(content.open_torrent_file(hash).shown);
  EXPECT_EQ(shell.opened, (std::vector<std::string>{text(save / "Season One (2019)" / "e01.mkv")}));

  // Reveal: the item selected when a file manager answers, else its folder.
  shell.opened.clear();
  const std::string file = text(save / "Season One (2019)" / "e01.mkv");
  EXPECT_TRUE(reveal_in_file_manager(shell, file, true));
  EXPECT_EQ(shell.opened, (std::vector<std::string>{text(save / "Season One (2019)")}));
  shell.show_works = true;
  shell.opened.clear();
  EXPECT_TRUE(reveal_in_file_manager(shell, file, true));
  EXPECT_TRUE(shell.opened.empty());
  EXPECT_FALSE(reveal_in_file_manager(shell, text(save / "gone"), true));

  // Once the data is gone everywhere, opening a file says so.
  fs::remove_all(save / "Season One (2019)");
  const OpenOutcome missing = content.open_torrent_file(hash);
  EXPECT_TRUE(missing.shown);
  EXPECT_EQ(missing.text_key, "dialog_open_failed");

  EXPECT_EQ(content.magnet_url_for_hash(std::string(40, 'A')), "magnet:?xt=urn:btih:" + std::string(40, 'a'));
  EXPECT_EQ(content.magnet_urls_for_hashes({hash, " " + hash + " ", hash}).size(), 1U);
  engine.shutdown();
}

TEST(DesktopShellTest, the_opener_gets_a_path_as_one_argument_whatever_it_holds) {
  test::TempRoot root;
  const fs::path log = root.path() / "args.log";
  const fs::path opener = root.path() / "opener.sh";
  {
    std::ofstream script(opener);
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << text(log) << "'\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  const std::string hostile = text(root.path() / "a b; touch pwned $(touch pwned2) 'q\" Фильм");
  fs::create_directories(hostile);
  SystemDesktopShell shell(text(opener));
  ASSERT_TRUE(shell.open_path(hostile));
  // The opener runs detached; its record is complete once it names the path.
  test::wait_until([&] { return test::read_bytes(log).ends_with(hostile + "\n"); }, 10s);
  EXPECT_EQ(test::read_bytes(log), "1\n" + hostile + "\n");
  EXPECT_FALSE(fs::exists(root.path() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned2"));
}

}  // namespace
}  // namespace qm
