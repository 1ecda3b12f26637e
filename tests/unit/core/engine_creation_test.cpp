// Making .torrent files from files on disk: the pieces agree with an
// independent reference, the written file carries every option and is read
// alike by the library and by another client's reader, links are never
// followed, a changing source, a cancel and a bad output leave no file, and a
// second engine downloads from the new torrent's seed on loopback.
#include "core/engine/torrent_creation.h"
#include "engine_fixture.h"
#include "support/opentracker.h"
#include "support/torrent_builder.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::TorrentBuilder;
using test::TorrentPayloadFile;
using engine::create_torrent_file;
using engine::CreationControl;

// Sizes below are written in KiB, so 16 * KiB is 16384 bytes.
constexpr std::int64_t KiB = 1024;

// Parses the written file with the library and returns the hex of its v1 info hash. This is the
// value compared with the reference builder and with the external reader's output.
std::string info_hash_of(const fs::path& torrent) {
  const lt::torrent_info info(torrent.string());
  std::string hex = lt::aux::to_hex(info.info_hashes().v1);
  return hex;
}

// Runs a shell command and collects its stdout, reading through the pipe 4096 bytes at a time. It
// returns an empty string when popen fails, and the unique_ptr closes the pipe with pclose on
// every return path.
std::string run_command(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  return out;
}

// Files of the output folder (to see that nothing, not even a temporary
// file, was left behind).
std::set<std::string> names_in(const fs::path& folder) {
  // With the error_code overload, a missing folder yields an empty set instead of throwing. Tests
  // that remove out_ rely on this.
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

// root_ is declared first, so it is built before src_ and out_, whose initializers read its path.
class EngineCreationTest : public ::testing::Test {
 protected:
  // The output defaults to out_/out.torrent, so every result lands in one folder that the tests
  // can list.
  CreateTorrentOptions options_for(const fs::path& source, const std::string& output_name = "out.torrent") {
    CreateTorrentOptions options;
    options.source_path = source.string();
    options.output_path = (out_ / output_name).string();
    return options;
  }

  test::TempRoot root_;
  fs::path src_ = root_.path() / "src";
  fs::path out_ = root_.path() / "out";
};

// The pieces and the file list agree with the reference builder: the same
// info dictionary, so the same info hash. Pieces span file boundaries, empty
// files sit between others and names are Cyrillic.
TEST_F(EngineCreationTest, info_dictionary_matches_an_independent_reference) {
  struct Case {
    const char* what;
    TorrentBuilder builder;
    std::int64_t piece;
  };
  // 100 KiB + 7 at 16 KiB pieces gives 102407 / 16384, which is six full pieces and a last piece
  // of 4103 bytes. At 32 KiB, a.bin's 70 KiB + 3 ends inside the third piece, so that piece
  // continues into the next non-empty file.
  const std::vector<Case> cases = {
      {"single file, last piece short", TorrentBuilder::single_file("clip.bin", test::pattern_data(100 * KiB + 7, 1)),
       16 * KiB},
      {"nested folders, empty files, Cyrillic names",
       TorrentBuilder::multi_file("Папка",
                                  {{{"a.bin"}, test::pattern_data(70 * KiB + 3, 2)},
                                   {{"empty.txt"}, ""},
                                   {{"вложенная", "глубже", "файл.dat"}, test::pattern_data(33 * KiB, 3)},
                                   {{"вложенная", "пустой"}, ""},
                                   {{"вложенная", "я.bin"}, test::pattern_data(5, 4)}}),
       32 * KiB},
      {"many small files in one piece",
       TorrentBuilder::multi_file("small", {{{"1"}, "a"}, {{"2"}, "bc"}, {{"3"}, "def"}}), 256 * KiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases are const, so the builder is copied before its piece length is set.
    TorrentBuilder builder = c.builder;
    builder.piece_length(c.piece);
    // The source is cleared so that files from the previous case cannot enter this one.
    fs::remove_all(src_);
    builder.write_payload(src_);
    CreateTorrentOptions options = options_for(src_ / builder.name());
    options.piece_size = c.piece;
    CreationControl control;
    const std::string written = create_torrent_file(options, {}, &control);
    EXPECT_EQ(written, options.output_path);
    // Equal info hashes mean the created info dictionary is byte-for-byte the reference builder's.
    EXPECT_EQ(info_hash_of(written), builder.build().info_hash);
    // Progress counters end equal to their totals, and the file total equals the number of files
    // given to the builder, empty ones included.
    EXPECT_EQ(control.files_hashed.load(), control.files_total.load());
    EXPECT_EQ(control.bytes_hashed.load(), control.bytes_total.load());
    EXPECT_EQ(control.files_total.load(), static_cast<int>(builder.files().size()));
  }
}

TEST_F(EngineCreationTest, written_file_carries_every_option_for_the_library_and_another_client) {
  TorrentBuilder::multi_file("share", {{{"doc.txt"}, test::pattern_data(40 * KiB, 5)},
                                       {{"видео", "ролик.bin"}, test::pattern_data(90 * KiB, 6)}})
      .write_payload(src_);
  CreateTorrentOptions options = options_for(src_ / "share");
  // The empty tracker is dropped. The two left get tiers 0 and 1 in the order given.
  options.trackers = {"udp://127.0.0.1:6969/announce", "", "http://127.0.0.1:8080/announce"};
  // The web seed is trimmed and the empty one dropped, leaving one.
  options.web_seeds = {" https://127.0.0.1/files/ ", ""};
  // The comment is trimmed, and because encryption was requested a line "Encryption requested:
  // yes" follows it.
  options.comment = "  Hello  ";
  options.create_with_encryption = true;
  options.private_torrent = true;
  options.piece_size = 64 * KiB;
  engine::CreationSettings settings;
  settings.creator = "Quillmere/9.9.9";
  settings.hash_threads = 3;
  const std::string written = create_torrent_file(options, settings);

  const lt::torrent_info info(written);
  EXPECT_TRUE(info.priv());
  EXPECT_EQ(info.piece_length(), 64 * KiB);
  EXPECT_EQ(info.comment(), "Hello\nEncryption requested: yes");
  EXPECT_EQ(info.creator(), "Quillmere/9.9.9");
  ASSERT_EQ(info.trackers().size(), 2u);
  EXPECT_EQ(info.trackers()[0].url, "udp://127.0.0.1:6969/announce");
  EXPECT_EQ(info.trackers()[0].tier, 0);
  EXPECT_EQ(info.trackers()[1].url, "http://127.0.0.1:8080/announce");
  EXPECT_EQ(info.trackers()[1].tier, 1);  // each its own tier, in order
  ASSERT_EQ(info.web_seeds().size(), 1u);
  EXPECT_EQ(info.web_seeds()[0].url, "https://127.0.0.1/files/");
  // Creation produces v1 only: there are no v2 hashes in the written file.
  EXPECT_FALSE(info.info_hashes().has_v2());

  // Debian's reader of another client sees the same torrent.
  const std::string shown = run_command("transmission-show '" + written + "' 2>&1");
  EXPECT_NE(shown.find(info_hash_of(written)), std::string::npos) << shown;
  EXPECT_NE(shown.find("Private torrent"), std::string::npos) << shown;
  EXPECT_NE(shown.find("udp://127.0.0.1:6969/announce"), std::string::npos) << shown;
  EXPECT_NE(shown.find("https://127.0.0.1/files/"), std::string::npos) << shown;
  EXPECT_NE(shown.find("share/видео/ролик.bin"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Encryption requested: yes"), std::string::npos) << shown;
}

TEST_F(EngineCreationTest, piece_size_choices_and_the_automatic_size) {
  // One file of 3 MiB, used for every piece-size request below.
  TorrentBuilder::single_file("data.bin", test::pattern_data(3 * 1024 * KiB, 7)).write_payload(src_);
  struct Case {
    std::int64_t asked;
    bool library_choice;  // 0 or a size the library refuses: its own size
  };
  // 256 KiB, 1 MiB and 4 MiB are kept as asked, 4 MiB even though it is larger than the file.
  // Zero, 1000 and 48 KiB, where 48 KiB is not a power of two, fall back to the library's own
  // choice.
  for (const Case c : {Case{0, true}, Case{262144, false}, Case{1048576, false}, Case{4194304, false},
                       Case{1000, true}, Case{3 * 16 * KiB, true}}) {
    SCOPED_TRACE(c.asked);
    CreateTorrentOptions options = options_for(src_ / "data.bin");
    options.piece_size = c.asked;
    const lt::torrent_info info(create_torrent_file(options));
    const int length = info.piece_length();
    if (c.library_choice) {
      EXPECT_GE(length, 16 * KiB);
      // A power of two has one bit set, so length & (length - 1) is 0. For example 65536 & 65535 =
      // 0, while 49152 & 49151 = 32768.
      EXPECT_EQ(length & (length - 1), 0);
    } else {
      EXPECT_EQ(length, c.asked);
    }
  }
}

// Links inside the source are left out, whether they point at a file or a
// folder inside or outside the source: nothing outside is ever read.
TEST_F(EngineCreationTest, links_are_not_followed_and_never_lead_outside_the_source) {
  // The source holds a link to a file outside, a link to a folder outside, a link to real.bin
  // inside and a dangling link.
  const fs::path share = src_ / "share";
  fs::create_directories(share / "sub");
  test::write_bytes(share / "real.bin", test::pattern_data(20 * KiB, 8));
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  test::write_bytes(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", share / "link_to_file");
  fs::create_directory_symlink(outside, share / "sub" / "link_to_folder");
  fs::create_symlink(share / "real.bin", share / "link_inside");
  fs::create_symlink(root_.path() / "nowhere", share / "dangling");

  const lt::torrent_info info(create_torrent_file(options_for(share)));
  // Only real.bin remains: even the link to a file inside the source is left out.
  ASSERT_EQ(info.num_files(), 1);
  EXPECT_EQ(info.files().file_path(lt::file_index_t(0)), "share/real.bin");

  // A folder holding only links has no files.
  const fs::path links_only = src_ / "links_only";
  fs::create_directories(links_only);
  fs::create_symlink(outside / "secret.txt", links_only / "l");
  EXPECT_THROW((void)create_torrent_file(options_for(links_only, "links.torrent")), std::runtime_error);
  EXPECT_FALSE(fs::exists(out_ / "links.torrent"));
}

// Changes the source while the reader is in the middle of it.
class ChangingSource final : public CreationControl {
 public:
  ChangingSource(fs::path target, std::function<void(const fs::path&)> change)
      : target_(std::move(target)), change_(std::move(change)) {}
  void file_read(int index) override {
    if (index == 0) change_(target_);
  }

 private:
  fs::path target_;
  std::function<void(const fs::path&)> change_;
};

TEST_F(EngineCreationTest, source_changing_while_hashed_fails_clearly_and_writes_nothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app | std::ios::binary) << "more"; }},
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 10); }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  // Each case rebuilds a fresh source and removes out_, relying on names_in tolerating a missing
  // folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(src_);
    fs::remove_all(out_);
    const fs::path share = src_ / "share";
    TorrentBuilder::multi_file("share", {{{"a.bin"}, test::pattern_data(50 * KiB, 9)},
                                         {{"b.bin"}, test::pattern_data(50 * KiB, 10)}})
        .write_payload(src_);
    // The target is b.bin, the second file, so its change comes after the listing and before b.bin
    // is read.
    ChangingSource control(share / "b.bin", c.change);
    try {
      (void)create_torrent_file(options_for(share), {}, &control);
      ADD_FAILURE() << "creation succeeded";
    } catch (const std::runtime_error& e) {
      // The message is the fixed text followed by the full path of the file that changed.
      EXPECT_EQ(std::string(e.what()), engine::SOURCE_CHANGED_TEXT + (share / "b.bin").string());
    }
    EXPECT_TRUE(names_in(out_).empty());
  }
}

// A file rewritten with the same size while it is read: its modification
// time gives it away.
TEST_F(EngineCreationTest, rewritten_file_of_the_same_size_is_noticed) {
  // The time of b.bin moves after the listing, while a.bin is being read.
  const fs::path share = src_ / "share";
  // a.bin is one byte and b.bin is 64 KiB. Moving b.bin's time back one hour keeps its size, so
  // only the time can reveal the change.
  fs::create_directories(share);
  test::write_bytes(share / "a.bin", "a");
  test::write_bytes(share / "b.bin", test::pattern_data(64 * KiB, 13));
  ChangingSource control(share / "b.bin", [](const fs::path& p) {
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1));
  });
  EXPECT_THROW((void)create_torrent_file(options_for(share), {}, &control), std::runtime_error);
  EXPECT_TRUE(names_in(out_).empty());
}

TEST_F(EngineCreationTest, cancel_stops_hashing_and_leaves_no_file) {
  const fs::path share = src_ / "share";
  TorrentBuilder::multi_file("share", {{{"a.bin"}, test::pattern_data(40 * KiB, 14)},
                                       {{"b.bin"}, test::pattern_data(400 * KiB, 15)}})
      .write_payload(src_);
  // Sets the cancel flag at the first reported file. The larger b.bin is then still unread.
  class CancelAfterFirst final : public CreationControl {
   public:
    void file_read(int) override { cancel = true; }
  } control;
  try {
    (void)create_torrent_file(options_for(share), {}, &control);
    ADD_FAILURE() << "creation succeeded";
  } catch (const std::runtime_error& e) {
    // A cancel gives exactly the cancel text, not a general failure message.
    EXPECT_EQ(std::string(e.what()), engine::CANCELLED_TEXT);
  }
  EXPECT_TRUE(names_in(out_).empty());
}

// The fixture adds a folder holding only folders, a folder with one empty file, and a plain file
// where an output folder would go.
TEST_F(EngineCreationTest, bad_paths_fail_with_a_reason_and_write_nothing) {
  TorrentBuilder::multi_file("share", {{{"a.bin"}, "data"}}).write_payload(src_);
  fs::create_directories(src_ / "empty" / "only" / "folders");
  fs::create_directories(out_);
  test::write_bytes(out_ / "a_file", "x");
  test::write_bytes(src_ / "zero" / "nothing.txt", "");
  // error_start is a prefix. Some messages continue with the path in question.
  struct Case {
    const char* what;
    std::string source;
    std::string output;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"no source", "", (out_ / "x.torrent").string(), engine::INVALID_PATH_TEXT},
      {"no output", (src_ / "share").string(), "", engine::INVALID_PATH_TEXT},
      {"missing source", (src_ / "gone").string(), (out_ / "x.torrent").string(), "Source not found: "},
      {"empty folder", (src_ / "empty").string(), (out_ / "x.torrent").string(), engine::NO_FILES_TEXT},
      {"only empty files", (src_ / "zero").string(), (out_ / "x.torrent").string(), engine::NO_FILES_TEXT},
      {"output inside the source", (src_ / "share").string(), (src_ / "share" / "x.torrent").string(),
       engine::OUTPUT_INSIDE_SOURCE_TEXT},
      {"output over the source file", (src_ / "share" / "a.bin").string(), (src_ / "share" / "a.bin").string(),
       engine::OUTPUT_INSIDE_SOURCE_TEXT},
      {"output folder is a file", (src_ / "share").string(), (out_ / "a_file" / "x.torrent").string(),
       "Cannot create folder "},
      {"output folder cannot be made", (src_ / "share").string(), "/proc/quillmere-test/x.torrent",
       "Cannot create folder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CreateTorrentOptions options;
    options.source_path = c.source;
    options.output_path = c.output;
    try {
      (void)create_torrent_file(options);
      ADD_FAILURE() << "creation succeeded";
    } catch (const std::runtime_error& e) {
      // rfind(prefix, 0) returns 0 only when the text begins with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
    }
    // After every case, out_ still holds only a_file and the source only a.bin, so no case wrote
    // anything, even when the output pointed inside the source.
    EXPECT_EQ(names_in(out_), std::set<std::string>{"a_file"});
    EXPECT_EQ(names_in(src_ / "share"), std::set<std::string>{"a.bin"});
  }
}

TEST_F(EngineCreationTest, engine_runs_creation_in_the_background_and_reports_progress) {
  TorrentBuilder::multi_file("share", {{{"a.bin"}, test::pattern_data(300 * KiB, 16)},
                                       {{"b.bin"}, test::pattern_data(5 * KiB, 17)}})
      .write_payload(src_);
  auto core = test::make_loopback_engine(root_.path() / "save");
  // The call returns a job number at once, and hashing continues in the background.
  const std::int64_t job = core->begin_create_torrent(options_for(src_ / "share"));
  TorrentCreationProgress progress;
  ASSERT_TRUE(test::wait_until(
      [&] {
        progress = core->create_torrent_progress(job);
        return progress.state != CreationState::running;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(progress.state, CreationState::done) << progress.error;
  EXPECT_EQ(progress.output_path, (out_ / "out.torrent").string());
  EXPECT_EQ(progress.files_hashed, 2);
  EXPECT_EQ(progress.files_total, 2);
  // 300 KiB + 5 KiB = 305 KiB, hashed in full.
  EXPECT_EQ(progress.bytes_hashed, 305 * KiB);
  EXPECT_EQ(progress.bytes_total, 305 * KiB);
  EXPECT_TRUE(lt::torrent_info(progress.output_path).is_valid());
  // Another job's number, and an old one after a new job, are unknown.
  EXPECT_EQ(core->create_torrent_progress(job + 1).state, CreationState::unknown);
  CreateTorrentOptions failing = options_for(src_ / "gone");
  const std::int64_t second = core->begin_create_torrent(failing);
  ASSERT_TRUE(test::wait_until(
      [&] { return core->create_torrent_progress(second).state != CreationState::running; }, std::chrono::seconds(30)));
  // A missing source surfaces as the failed state on the job, not as a throw from
  // begin_create_torrent.
  EXPECT_EQ(core->create_torrent_progress(second).state, CreationState::failed);
  // The first job is unknown once the second began, so only the latest job stays queryable.
  EXPECT_EQ(core->create_torrent_progress(job).state, CreationState::unknown);
  // An empty path is refused before anything starts.
  EXPECT_THROW((void)core->begin_create_torrent(CreateTorrentOptions{}), std::runtime_error);
}

// The new torrent, seeded from the source's folder, is downloaded by a
// second engine through a real tracker on loopback.
TEST_F(EngineCreationTest, second_engine_downloads_from_the_new_seed) {
  // Two files of 700 KiB and 333 KiB at 64 KiB pieces give a download of several pieces across a
  // nested folder.
  const TorrentBuilder payload = TorrentBuilder::multi_file(
      "share", {{{"one.bin"}, test::pattern_data(700 * KiB, 18)}, {{"sub", "два.bin"}, test::pattern_data(333 * KiB, 19)}});
  payload.write_payload(src_);
  test::OpenTracker tracker;
  ASSERT_TRUE(tracker.running());
  CreateTorrentOptions options = options_for(src_ / "share");
  options.trackers = {tracker.announce_url()};
  options.piece_size = 64 * KiB;
  const std::string torrent = create_torrent_file(options);
  const std::string hash = info_hash_of(torrent);
  // The tracker is given the new hash before either engine announces.
  tracker.allow({hash});

  // The seeder saves into src_, where the payload already sits. A forced recheck confirms the data
  // before it reports is_seed.
  auto seeder = test::make_loopback_engine(src_);
  AddTorrentFileOptions seed;
  seed.save_path = src_.string();
  seed.seed_if_exists = true;
  seed.force_recheck = true;
  ASSERT_EQ(seeder->add_torrent_file(torrent, seed), hash);
  ASSERT_TRUE(test::wait_for_status(*seeder, hash, [](const TorrentStatus& s) { return s.is_seed; }, 20000));
  // Waits until the tracker records one seeder, so the leecher's first announce can find it.
  ASSERT_TRUE(tracker.wait_for_seeders(hash, 1, 15000));

  const fs::path leech = root_.path() / "leech";
  fs::create_directories(leech);
  auto leecher = test::make_loopback_engine(leech);
  AddTorrentFileOptions add;
  add.save_path = leech.string();
  ASSERT_EQ(leecher->add_torrent_file(torrent, add), hash);
  // The leecher reports is_seed only once every piece has passed its hash check, for up to 60000.
  ASSERT_TRUE(test::wait_for_status(*leecher, hash, [](const TorrentStatus& s) { return s.is_seed; }, 60000));
  for (const TorrentPayloadFile& file : payload.files()) {
    // Each file's path on disk is the torrent name "share" followed by its path elements, and its
    // bytes must equal the payload exactly.
    fs::path relative = "share";
    for (const std::string& part : file.path) relative /= part;
    std::ifstream in(leech / relative, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == file.data) << relative;
  }
}

}  // namespace
}  // namespace qm
