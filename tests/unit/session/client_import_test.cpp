// Finding other clients' .torrent files and reading what they left about
// each torrent, on folders and files the test lays out the way the clients
// do. (The import itself runs against profiles of the real clients in
// tests/integration/client_import_test.cpp.)
#include "session/import/client_folders.h"
#include "session/import/client_resume.h"
#include "support/bencode_writer.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qm {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file, const std::string& content = "d4:infod4:name1:xee") {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

TEST(ClientFolders, linux_folders_are_each_clients_own_xdg_places_and_only_existing_ones_are_candidates) {
  test::TempRoot root;
  const fs::path home = root.path() / "home";
  const XdgClientFolders folders(path_text(home));
  fs::create_directories(home / ".local/share/qBittorrent/BT_backup");
  fs::create_directories(home / ".config/transmission-daemon/torrents");

  const std::vector<std::string> all = _candidate_client_import_dirs(folders);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(fs::path(all[0]), home / ".local/share/qBittorrent/BT_backup");
  EXPECT_EQ(fs::path(all[1]), home / ".config/transmission-daemon/torrents");
  EXPECT_EQ(_candidate_client_import_dirs(folders, std::string("transmission")).size(), 1u);
  EXPECT_TRUE(_candidate_client_import_dirs(folders, std::string("deluge")).empty());
  // An unknown key stands for every client.
  EXPECT_EQ(_candidate_client_import_dirs(folders, std::string("nonesuch")), all);

  // XDG folders set elsewhere win over the home folder's defaults.
  const XdgClientFolders moved(path_text(home), path_text(root.path() / "data"), path_text(root.path() / "conf"));
  fs::create_directories(root.path() / "conf/deluge/state");
  const std::vector<std::string> elsewhere = _candidate_client_import_dirs(moved);
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(fs::path(elsewhere[0]), root.path() / "conf/deluge/state");
}

TEST(ClientFolders, windows_folders_are_root_major_and_unique_without_regard_to_case) {
  test::TempRoot root;
  const fs::path roaming = root.path() / "Roaming";
  const fs::path local = root.path() / "Local";
  fs::create_directories(roaming / "uTorrent");
  fs::create_directories(roaming / "qBittorrent");
  fs::create_directories(local / "uTorrent Web");
  // The same root twice (APPDATA and LOCALAPPDATA pointing at one folder) counts once.
  const WindowsClientFolders folders({path_text(roaming), path_text(local), path_text(roaming)});
  const std::vector<std::string> utorrent = _candidate_client_import_dirs(folders, std::string("utorrent"));
  ASSERT_EQ(utorrent.size(), 2u);
  EXPECT_EQ(fs::path(utorrent[0]), roaming / "uTorrent");
  EXPECT_EQ(fs::path(utorrent[1]), local / "uTorrent Web");
  EXPECT_EQ(_candidate_client_import_dirs(folders).size(), 3u);
}

TEST(ClientFolders, the_scan_skips_cache_like_folders_counts_a_file_once_and_stops_at_its_cap) {
  test::TempRoot root;
  const fs::path base = root.path() / "client";
  touch(base / "a.torrent");
  touch(base / "B.TORRENT");
  touch(base / "notes.txt");
  touch(base / "nested/c.torrent");
  for (const char* skipped : {"Cache", " logs ", "updates", "temp"}) touch(base / skipped / "hidden.torrent");
  const TorrentScan scan = _scan_client_torrent_files({path_text(base), path_text(base), path_text(root.path() / "gone")});
  EXPECT_FALSE(scan.truncated);
  ASSERT_EQ(scan.files.size(), 3u);
  for (const std::string& file : scan.files) EXPECT_EQ(file.find("hidden"), std::string::npos) << file;

  for (int i = 0; i < 60; ++i) touch(base / "many" / ("t" + std::to_string(i) + ".torrent"));
  const TorrentScan capped = _scan_client_torrent_files({path_text(base)}, 10);
  EXPECT_TRUE(capped.truncated);
  EXPECT_EQ(capped.files.size(), IMPORT_SCAN_MIN_CAP) << "a cap below 50 is raised to 50";
}

// Transmission keeps its bitfield of 16 KiB blocks; a piece counts only
// when every block of it is there, and the last piece may be short.
TEST(ClientResume, pieces_come_from_each_form_the_clients_write_and_a_size_that_does_not_fit_gives_none) {
  const PieceShape shape{5, 32 * 1024, 4 * 32 * 1024 + 10 * 1024};  // 9 blocks, the last piece one block
  ClientResume blocks;
  blocks.have = ClientResume::Have::block_bits;
  blocks.have_data = std::string("\xF3\x80", 2);  // blocks 0-3, 6-8 of 9
  EXPECT_EQ(have_pieces_of(blocks, shape), "11011");
  blocks.have_data = std::string("\xF3", 1);  // one byte short
  EXPECT_EQ(have_pieces_of(blocks, shape), "");

  ClientResume bytes;
  bytes.have = ClientResume::Have::piece_bytes;
  bytes.have_data = std::string("\x01\x00\x01\x01\x00", 5);
  EXPECT_EQ(have_pieces_of(bytes, shape), "10110");
  bytes.have_data.pop_back();
  EXPECT_EQ(have_pieces_of(bytes, shape), "");

  ClientResume bits;
  bits.have = ClientResume::Have::piece_bits;
  bits.have_data = std::string("\xA8", 1);
  EXPECT_EQ(have_pieces_of(bits, shape), "10101");

  ClientResume all;
  all.have = ClientResume::Have::all;
  EXPECT_EQ(have_pieces_of(all, shape), "11111");
  EXPECT_EQ(have_pieces_of(ClientResume{}, shape), "");
}

TEST(ClientResume, the_clients_layouts_are_read_beside_the_torrent_and_damaged_resume_data_gives_nothing) {
  test::TempRoot root;
  // qBittorrent: BT_backup/<hash>.torrent and .fastresume.
  const fs::path qbt = root.path() / "BT_backup";
  touch(qbt / "0123.torrent");
  touch(qbt / "0123.fastresume", "d6:pausedi1e6:pieces2:\x01\x01" "9:save_path9:/data/qbte");
  const auto from_qbt = read_client_resume(path_text(qbt / "0123.torrent"));
  ASSERT_TRUE(from_qbt);
  EXPECT_EQ(from_qbt->client, "qbittorrent");
  EXPECT_EQ(from_qbt->save_path, "/data/qbt");
  EXPECT_EQ(from_qbt->paused, true);
  EXPECT_EQ(have_pieces_of(*from_qbt, {2, 16 * 1024, 32 * 1024}), "11");
  // Paused by the engine's queue (as a client leaves its torrents when it
  // quits) is not the user's pause.
  touch(qbt / "4567.torrent");
  touch(qbt / "4567.fastresume", "d12:auto_managedi1e6:pausedi1e9:save_path9:/data/qbte");
  const auto queued = read_client_resume(path_text(qbt / "4567.torrent"));
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->paused, false);

  // Transmission: torrents/<name>.torrent, resume/<name>.resume.
  const fs::path tr = root.path() / "transmission-daemon";
  touch(tr / "torrents/abc.torrent");
  // Its `name` is the torrent's own unless the user renamed the files on
  // disk there; that is no name for the list alone.
  touch(tr / "resume/abc.resume", "d11:destination8:/data/tr4:name7:renamed6:pausedi0e8:progressd6:blocks3:allee");
  const auto from_tr = read_client_resume(path_text(tr / "torrents/abc.torrent"));
  ASSERT_TRUE(from_tr);
  EXPECT_EQ(from_tr->client, "transmission");
  EXPECT_EQ(from_tr->save_path, "/data/tr");
  EXPECT_EQ(from_tr->paused, false);
  EXPECT_EQ(from_tr->have, ClientResume::Have::all);
  EXPECT_EQ(from_tr->name, "");

  // Deluge: one torrents.fastresume keyed by hash, each value libtorrent resume data.
  const std::string hash(40, 'a');
  const fs::path deluge = root.path() / "deluge/state";
  touch(deluge / (hash + ".torrent"));
  const std::string entry = "d9:save_path8:/data/de";
  touch(deluge / "torrents.fastresume", "d40:" + hash + std::to_string(entry.size() + 1) + ":" + entry + "ee");
  const auto from_deluge = read_client_resume(path_text(deluge / (hash + ".torrent")));
  ASSERT_TRUE(from_deluge);
  EXPECT_EQ(from_deluge->client, "deluge");
  EXPECT_EQ(from_deluge->save_path, "/data/de");

  // Damaged or pathless resume data, or none: nothing, and the import searches instead.
  touch(qbt / "bad.torrent");
  touch(qbt / "bad.fastresume", "d9:save_path");
  EXPECT_FALSE(read_client_resume(path_text(qbt / "bad.torrent")));
  touch(qbt / "nopath.torrent");
  touch(qbt / "nopath.fastresume", "d6:pausedi1ee");
  EXPECT_FALSE(read_client_resume(path_text(qbt / "nopath.torrent")));
  touch(root.path() / "plain/x.torrent");
  EXPECT_FALSE(read_client_resume(path_text(root.path() / "plain/x.torrent")));
}

}  // namespace
}  // namespace qm
