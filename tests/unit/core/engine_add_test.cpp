// Adding and inspecting torrents on a real loopback session: metadata
// security, hostile and broken .torrent files, magnets, export, options.
#include "core/engine/info_hash.h"
#include "core/engine/metadata_security.h"
#include "core/engine/resume_store.h"
#include "engine_fixture.h"
#include "support/file_bytes.h"
#include "support/torrent_builder.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::BNode;
using test::TorrentBuilder;

class EngineAddTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary root with its own Downloads folder and a loopback engine that
  // saves there. Nothing carries over between tests.
  void SetUp() override {
    save_ = root_.path() / "Downloads";
    fs::create_directories(save_);
    core_ = test::make_loopback_engine(save_);
  }

  // Torrent files go under root/in, outside the save folder, so the engine's own files never mix
  // with them. The name doubles as a case label in the table-driven tests.
  fs::path write_torrent(const std::string& name, const std::string& bytes) {
    const fs::path file = root_.path() / "in" / name;
    test::write_bytes(file, bytes);
    return file;
  }

  // Name "pack": a.bin holds 40000 bytes of pattern 1 and sub/b.bin holds 30000 bytes of pattern
  // 2, for 70000 bytes in total. Tests that alter entries rely on this order, with files[0] as
  // a.bin and files[1] as sub/b.bin.
  static TorrentBuilder two_files() {
    return TorrentBuilder::multi_file("pack", {{{"a.bin"}, test::pattern_data(40000, 1)},
                                               {{"sub", "b.bin"}, test::pattern_data(30000, 2)}});
  }

  // Members are destroyed in reverse order of declaration, so core_ shuts down before root_
  // deletes the temporary folder its engine works in.
  test::TempRoot root_;
  fs::path save_;
  std::unique_ptr<TorrentCore> core_;
};

// Reading a file without adding it gives the whole record. The creator comes from the builder,
// since this test never sets it, and the comment comes back trimmed.
TEST_F(EngineAddTest, inspection_reports_metadata_and_files) {
  TorrentBuilder builder = two_files();
  builder.announce("http://127.0.0.1:1/announce").comment("  hello  ");
  const test::BuiltTorrent built = builder.build();
  const auto record = core_->inspect_torrent_file(write_torrent("ok.torrent", built.bytes).string());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->info_hash, built.info_hash);
  EXPECT_EQ(record->name, "pack");
  // 40000 + 30000 = 70000, the sum over both files.
  EXPECT_EQ(record->total_size, 70000);
  EXPECT_EQ(record->num_files, 2);
  EXPECT_EQ(record->comment, "hello");
  EXPECT_EQ(record->creator, "engine tests");
  EXPECT_EQ(record->trackers, std::vector<std::string>{"http://127.0.0.1:1/announce"});
  ASSERT_EQ(record->files.size(), 2u);
  EXPECT_EQ(record->files[1].index, 1);
  // A multi-file path is the torrent name joined with each path element: "pack" + "sub" + "b.bin".
  EXPECT_EQ(record->files[1].path, "pack/sub/b.bin");
  EXPECT_EQ(record->files[1].size, 30000);
  EXPECT_TRUE(record->unsafe_paths.empty());
  // Inspecting a file leaves metadata_ready unset. Only the runtime inspection of a held torrent
  // fills it in, as the magnet test shows.
  EXPECT_FALSE(record->metadata_ready.has_value());
}

// Each hostile layout is refused with its text and adds nothing; with the
// check switched off (by argument or by configuration) it is added.
TEST_F(EngineAddTest, hostile_metadata_is_blocked_unless_the_check_is_off) {
  // Each hostile variant below copies this info dictionary and changes one or two entries, so
  // every case differs from a valid torrent only where it is meant to.
  const TorrentBuilder base = two_files();

  BNode dot_dot = base.info();
  dot_dot.find("files")->items[0].set("path", BNode::path({"..", "evil.bin"}));
  BNode slash_inside = base.info();
  slash_inside.find("files")->items[0].set("path", BNode::path({"a/b.bin"}));
  // A hardlink entry plus a ".." path. The expected error is the unsafe-path one, so unsafe paths
  // are reported even when a link is also present.
  BNode link_and_unsafe = base.info();
  link_and_unsafe.find("files")->items[0].set("hardlink path", BNode::path({"target"}));
  link_and_unsafe.find("files")->items[1].set("path", BNode::path({"..", "x"}));
  BNode link_only = base.info();
  // A symlink entry on its own, with ordinary paths, is the one case that expects the links error.
  link_only.find("files")->items[1].set("symlink path", BNode::path({"etc", "passwd"}));

  const TorrentBuilder single = TorrentBuilder::single_file("run.sh", test::pattern_data(1000, 3));
  BNode drive_letter = single.info();
  // A single-file torrent whose name starts with a drive-letter prefix is expected to count as an
  // unsafe path.
  drive_letter.set("name", BNode::text("C:evil.txt"));
  // A v2-only torrent of one small file; the library requires meta version 2.
  const std::string small = test::pattern_data(1000, 3);
  // Builds a v2-only info dictionary. The file tree maps "run.sh" to a dict whose empty key holds
  // the leaf with length, pieces root and attr. The 1000-byte file is smaller than the 16384-byte
  // piece, so the SHA-256 of the data serves as its pieces root. An attr containing 'l' also gets
  // a symlink target.
  const auto v2_tree = [&small](const std::string& attr) {
    BNode leaf = BNode::dict();
    leaf.set("length", BNode::number(static_cast<std::int64_t>(small.size())));
    leaf.set("pieces root", BNode::text(test::sha256_bytes(small)));
    leaf.set("attr", BNode::text(attr));
    if (attr.find('l') != std::string::npos) leaf.set("symlink path", BNode::path({"target"}));
    BNode file = BNode::dict();
    file.set("", leaf);
    BNode tree = BNode::dict();
    tree.set("run.sh", file);
    BNode info = BNode::dict();
    info.set("name", BNode::text("run.sh"));
    info.set("piece length", BNode::number(16384));
    info.set("meta version", BNode::number(2));
    info.set("file tree", tree);
    return info;
  };

  // The builder is held by reference, which is sound because base and single outlive the loop. A
  // null error marks a layout that default checks must accept.
  const struct {
    const char* label;
    const TorrentBuilder& builder;
    BNode info;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"dot-dot element", base, dot_dot, engine::BLOCKED_UNSAFE_PATHS},
      {"slash inside element", base, slash_inside, engine::BLOCKED_UNSAFE_PATHS},
      {"drive letter", single, drive_letter, engine::BLOCKED_UNSAFE_PATHS},
      {"unsafe path and link", base, link_and_unsafe, engine::BLOCKED_UNSAFE_PATHS},
      {"symlink entry", base, link_only, engine::BLOCKED_LINKS},
      {"v2 attr x", single, v2_tree("x"), nullptr},
  };
  for (const auto& c : cases) {
    // The info dictionary is re-encoded, so each case has its own info hash and its own file name.
    const test::BuiltTorrent built = c.builder.build_with_info(c.info);
    const std::string path = write_torrent(std::string(c.label) + ".torrent", built.bytes).string();
    // An accepted case must be the only handle and is removed at once, so the next case starts
    // with an empty engine.
    if (c.error == nullptr) {
      const std::string added = core_->add_torrent_file(path);
      EXPECT_EQ(core_->handles(), std::set<std::string>{added}) << c.label;
      core_->remove_torrent(added);
      continue;
    }
    try {
      core_->add_torrent_file(path);
      ADD_FAILURE() << c.label << " was added";
    } catch (const std::exception& e) {
      // The exception text must equal the engine's constant exactly, not merely contain it.
      EXPECT_STREQ(e.what(), c.error) << c.label;
    }
    EXPECT_TRUE(core_->handles().empty()) << c.label;
    // A blocked file can still be inspected. The record must list at least one unsafe path or
    // special link, which is what the UI needs to explain the refusal.
    const auto inspected = core_->inspect_torrent_file(path);
    ASSERT_TRUE(inspected) << c.label;
    EXPECT_FALSE(inspected->unsafe_paths.empty() && inspected->special_links.empty()) << c.label;

    // The same bytes pass once the check is turned off for this one call. Removing the torrent
    // afterwards keeps cases independent.
    AddTorrentFileOptions unchecked;
    unchecked.security_check_enabled = false;
    const std::string added = core_->add_torrent_file(path, unchecked);
    EXPECT_EQ(core_->handles(), std::set<std::string>{added}) << c.label;
    core_->remove_torrent(added);
  }
  EXPECT_TRUE(core_->handles().empty());

  // The configuration switch does the same as the argument.
  Json config = test::loopback_engine_config(save_);
  // Only the configuration changes here: no per-call options are passed, yet the dot-dot variant
  // is added under its own hash.
  config["security"] = {{"block_unsafe_torrent_paths", "off"}};
  core_->update_config(config);
  const test::BuiltTorrent built = base.build_with_info(dot_dot);
  EXPECT_EQ(core_->add_torrent_file(write_torrent("cfg.torrent", built.bytes).string()), built.info_hash);
}

TEST_F(EngineAddTest, broken_torrent_files_give_nothing_and_clear_errors) {
  // A valid encoding, used below as the source of the half-length truncation.
  const std::string valid = two_files().build().bytes;
  BNode absurd = two_files().info();
  // 4'611'686'018'427'387'904 is 2^62 bytes, a size no real file has.
  absurd.find("files")->items[0].set("length", BNode::number(4'611'686'018'427'387'904));
  BNode zero_piece = two_files().info();
  zero_piece.set("piece length", BNode::number(0));
  BNode negative = two_files().info();
  negative.find("files")->items[1].set("length", BNode::number(-5));

  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", valid.substr(0, valid.size() / 2)},
      {"not bencoded", "this is not a torrent at all"},
      {"million levels", std::string(1'000'000, 'l') + std::string(1'000'000, 'e')},
      {"absurd size", two_files().build_with_info(absurd).bytes},
      {"zero piece length", two_files().build_with_info(zero_piece).bytes},
      {"negative length", two_files().build_with_info(negative).bytes},
      {"too large", std::string(11'000'000, 'x')},
  };
  // Every broken input must give an empty inspection and a thrown add. The message must be longer
  // than five characters, so an empty or token text fails.
  for (const auto& c : cases) {
    const std::string path = write_torrent(std::string(c.label) + ".torrent", c.bytes).string();
    EXPECT_FALSE(core_->inspect_torrent_file(path)) << c.label;
    try {
      core_->add_torrent_file(path);
      ADD_FAILURE() << c.label << " was added";
    } catch (const std::exception& e) {
      EXPECT_GT(std::string(e.what()).size(), 5u) << c.label;
    }
  }
  // A file that does not exist follows the same rules: no record, an exception, and no handle left
  // behind.
  EXPECT_FALSE(core_->inspect_torrent_file((root_.path() / "missing.torrent").string()));
  EXPECT_THROW(core_->add_torrent_file((root_.path() / "missing.torrent").string()), std::exception);
  EXPECT_TRUE(core_->handles().empty());
}

// The first magnet carries the hash in a 32-character form and the second in hex. Both must come
// back as the same lowercase hex, and adding the second creates no new handle.
TEST_F(EngineAddTest, magnet_forms_register_one_hash_and_report_no_metadata) {
  const std::string hex = "c12fe1c06bba254a9dc9f519b335aa7c1367a88a";
  EXPECT_EQ(core_->add_magnet("magnet:?xt=urn:btih:YEX6DQDLXISUVHOJ6UM3GNNKPQJWPKEK"), hex);
  EXPECT_EQ(core_->add_magnet("magnet:?xt=urn:btih:" + hex), hex);
  EXPECT_EQ(core_->handles(), std::set<std::string>{hex});

  const auto status = test::status_of(*core_, hex);
  ASSERT_TRUE(status);
  // Before metadata arrives, the status carries a placeholder name, a size of 0 and an ETA of -1.
  EXPECT_EQ(status->name, "(loading metadata)");
  EXPECT_EQ(status->total_size, 0);
  EXPECT_EQ(status->eta_seconds, -1);

  const auto runtime = core_->inspect_torrent_runtime_security(hex);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->info_hash, hex);
  // For a held torrent the optional is filled, and false here, unlike the unset value from file
  // inspection.
  EXPECT_EQ(runtime->metadata_ready, std::optional<bool>(false));
  EXPECT_TRUE(runtime->files.empty());
  // Everything that needs the info dictionary fails quietly: export returns false, the file list
  // is empty and rename returns false.
  EXPECT_FALSE(core_->export_torrent_file(hex, (root_.path() / "out.torrent").string()));
  EXPECT_TRUE(core_->get_files(hex).empty());
  EXPECT_FALSE(core_->rename_torrent_content(hex, "x"));
  // A URL without the magnet scheme throws instead of returning a value.
  EXPECT_THROW(core_->add_magnet("http://not-a-magnet"), std::exception);
}

TEST_F(EngineAddTest, export_writes_a_torrent_with_the_same_info_hash) {
  TorrentBuilder builder = two_files();
  builder.announce("http://127.0.0.1:1/announce");
  const test::BuiltTorrent built = builder.build();
  const std::string hash = core_->add_torrent_file(write_torrent("x.torrent", built.bytes).string());
  ASSERT_EQ(hash, built.info_hash);

  // The exported folder does not exist yet, so export must create it.
  const fs::path out = root_.path() / "exported" / "copy.torrent";
  ASSERT_TRUE(core_->export_torrent_file(hash, out.string()));
  // Reading the export back gives the same info hash and keeps the tracker list, so the announce
  // survives outside the info dictionary.
  const auto again = core_->inspect_torrent_file(out.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info_hash, hash);
  EXPECT_EQ(again->trackers, std::vector<std::string>{"http://127.0.0.1:1/announce"});
  // An empty output path is refused, as is a hash the engine does not hold.
  EXPECT_FALSE(core_->export_torrent_file(hash, ""));
  EXPECT_FALSE(core_->export_torrent_file("0000000000000000000000000000000000000000", out.string()));

  const auto runtime = core_->inspect_torrent_runtime_security(hash);
  ASSERT_TRUE(runtime);
  // A torrent added from a file has its metadata at once, so the runtime record reports it ready
  // with both files.
  EXPECT_EQ(runtime->metadata_ready, std::optional<bool>(true));
  EXPECT_EQ(runtime->num_files, 2);
  const auto magnet = core_->make_magnet(hash);
  ASSERT_TRUE(magnet);
  EXPECT_NE(magnet->find(hash), std::string::npos);
}

// Pointing a torrent at a folder that already holds its files uses those
// files: the copy left in the old folder never replaces them.
TEST_F(EngineAddTest, a_new_save_folder_keeps_the_files_already_there) {
  TorrentBuilder builder = two_files();
  const test::BuiltTorrent built = builder.build();
  const fs::path elsewhere = root_.path() / "Elsewhere";
  // The payload in Elsewhere matches the torrent exactly.
  builder.write_payload(elsewhere);
  // The old save folder gets a same-sized a.bin filled with 'x'. After the move, the files in
  // Elsewhere must still hold the pattern data, so this copy never overwrote them.
  test::write_bytes(save_ / "pack" / "a.bin", std::string(40000, 'x'));
  const std::string hash = core_->add_torrent_file(write_torrent("x.torrent", built.bytes).string());
  ASSERT_EQ(hash, built.info_hash);

  ASSERT_TRUE(core_->set_torrent_save_path(hash, elsewhere.string()));
  // Moving storage completes asynchronously. The test polls until the reported save path equals
  // the new folder, for up to 10 seconds.
  ASSERT_TRUE(test::wait_until(
      [&] { return fs::path(core_->get_torrent_save_path(hash).value_or("")) == elsewhere; }, 10s));
  EXPECT_TRUE(test::read_bytes(elsewhere / "pack" / "a.bin") == test::pattern_data(40000, 1));
  EXPECT_TRUE(test::read_bytes(elsewhere / "pack" / "sub" / "b.bin") == test::pattern_data(30000, 2));
}

// A hash that was never added. Void controls must not throw, and the others return false or an
// empty optional.
TEST_F(EngineAddTest, unknown_hashes_get_neutral_results) {
  const std::string unknown = "ffffffffffffffffffffffffffffffffffffffff";
  EXPECT_NO_THROW(core_->pause_torrent(unknown));
  EXPECT_NO_THROW(core_->remove_torrent(unknown, true));
  EXPECT_FALSE(core_->force_recheck_torrent(unknown));
  EXPECT_FALSE(core_->set_torrent_save_path(unknown, (root_.path() / "x").string()));
  EXPECT_FALSE(core_->get_torrent_save_path(unknown));
  EXPECT_FALSE(core_->set_upload_mode(unknown));
  EXPECT_FALSE(core_->make_magnet(unknown));
  EXPECT_FALSE(core_->inspect_torrent_runtime_security(unknown));
  const TorrentOptions options = core_->get_torrent_options(unknown);
  // Even for an unknown hash the options are filled from the configuration, which keeps DHT off.
  EXPECT_EQ(options.dht_enabled, std::optional<bool>(false));  // from the configuration
}

TEST_F(EngineAddTest, options_files_and_controls_on_a_held_torrent) {
  const std::string hash =
      core_->add_torrent_file(write_torrent("x.torrent", two_files().build().bytes).string());
  // Without a save path in the add options, the torrent uses the engine's configured folder.
  EXPECT_EQ(core_->get_torrent_save_path(hash), save_.string());

  // Asking for DHT returns the effective options, and the configuration still wins.
  TorrentOptions options = core_->set_torrent_dht(hash, true);
  EXPECT_EQ(options.dht_enabled, std::optional<bool>(false));  // the configuration keeps DHT off
  EXPECT_EQ(options.pex_enabled, std::optional<bool>(false));

  // File 0 is skipped (0) and file 1 gets 7. Priorities apply asynchronously, hence the wait on
  // file 0 before checking file 1.
  core_->set_file_priorities(hash, {0, 7});
  ASSERT_TRUE(test::wait_until([&] { return core_->get_files(hash).size() == 2 && core_->get_files(hash)[0].priority == 0; }, 5s));
  EXPECT_EQ(core_->get_files(hash)[1].priority, 7);
  EXPECT_EQ(core_->get_files(hash)[1].path, "pack/sub/b.bin");

  EXPECT_TRUE(core_->set_upload_mode(hash, true));
  EXPECT_NO_THROW(core_->set_sequential(hash, true));
  // The hash is passed through normalize_info_hash, so the engine accepts the normalized form as
  // well.
  EXPECT_NO_THROW(core_->set_torrent_limits(engine::normalize_info_hash(hash), 10, -1));
  // The new name loses its ':' and '?': "Renamed: pack?" becomes "Renamed pack", the top folder of
  // both file paths.
  EXPECT_TRUE(core_->rename_torrent_content(hash, "Renamed: pack?"));
  // Each file's rename completes on its own; both have to arrive.
  ASSERT_TRUE(test::wait_until(
      [&] {
        const std::vector<FileRecord> files = core_->get_files(hash);
        return files.size() == 2 && files[0].path == "Renamed pack/a.bin" && files[1].path == "Renamed pack/sub/b.bin";
      },
      5s));

  const std::vector<Json> debug = core_->get_debug_snapshot();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0]["info_hash"], hash);
  const Json session = core_->get_session_debug();
  // With one engine on loopback, the session reports a real listen port, no mismatch and no
  // listen_error key.
  EXPECT_EQ(session["listen_port_mismatch"], false);
  EXPECT_EQ(session["enable_dht"], false);
  EXPECT_GT(session["listen_port"].get<int>(), 0);
  EXPECT_FALSE(session.contains("listen_error"));
}

// Files and magnets share one post-add sequence: whatever the library's add
// flags or the saved resume data say (paused, auto-managed), every added
// torrent ends up running under the engine's own control.
TEST_F(EngineAddTest, every_add_path_ends_running_and_not_auto_managed) {
  const TorrentBuilder plain = TorrentBuilder::single_file("plain.bin", test::pattern_data(20000, 4));
  const TorrentBuilder seeded = TorrentBuilder::single_file("seeded.bin", test::pattern_data(20000, 5));
  const TorrentBuilder resumed = TorrentBuilder::single_file("resumed.bin", test::pattern_data(20000, 6));
  // Only the seeded torrent's payload exists in the save folder, so seed_if_exists has data to
  // accept.
  seeded.write_payload(save_);

  // Resume data of a paused torrent, saved by an earlier engine over the same Data folder.
  {
    // The earlier engine shares save_ and the resume store with core_. It pauses its torrent and
    // shuts down, which must leave resume data that records the pause.
    const auto earlier = test::make_loopback_engine(save_);
    const std::string hash =
        earlier->add_torrent_file(write_torrent("resumed.torrent", resumed.build().bytes).string());
    earlier->pause_torrent(hash);
    earlier->shutdown();
  }
  ASSERT_TRUE(engine::load_resume_data(resumed.build().info_hash));

  AddTorrentFileOptions seed;
  seed.seed_if_exists = true;
  // The elements of a braced initializer are evaluated in order, so the four adds run in the order
  // listed.
  const struct {
    const char* label;
    std::string hash;
  } added[] = {
      {"torrent file", core_->add_torrent_file(write_torrent("plain.torrent", plain.build().bytes).string())},
      {"seed from existing data",
       core_->add_torrent_file(write_torrent("seeded.torrent", seeded.build().bytes).string(), seed)},
      {"magnet", core_->add_magnet("magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a")},
      {"magnet with resume data", core_->add_magnet("magnet:?xt=urn:btih:" + resumed.build().info_hash)},
  };
  // The magnet for the resumed hash maps to that same torrent and does not create a fresh one.
  EXPECT_EQ(added[3].hash, resumed.build().info_hash);
  std::map<std::string, Json> debug;
  // Keyed by info hash. Four entries prove that the four adds gave four distinct torrents.
  for (const Json& record : core_->get_debug_snapshot()) debug[record["info_hash"].get<std::string>()] = record;
  ASSERT_EQ(debug.size(), 4u);
  for (const auto& torrent : added) {
    ASSERT_EQ(debug.count(torrent.hash), 1u) << torrent.label;
    // This holds even for the torrent whose resume data was saved paused.
    EXPECT_EQ(debug[torrent.hash]["paused"], false) << torrent.label;
    EXPECT_EQ(debug[torrent.hash]["auto_managed"], false) << torrent.label;
  }
  // The resume data brought the metadata with it.
  EXPECT_EQ(debug[added[3].hash]["has_metadata"], true);
  // The seeded torrent must finish checking its existing data and report is_seed within the
  // timeout.
  ASSERT_TRUE(test::wait_for_status(*core_, added[1].hash, [](const TorrentStatus& s) { return s.is_seed; }, 20000));
}

}  // namespace
}  // namespace qm
