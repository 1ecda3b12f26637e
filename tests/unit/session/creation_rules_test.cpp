// The rules of the create dialog without a window: list fields, comment,
// output path form and suggestion, the checks on Create, the seeding folder,
// the failure messages and the remembered sources.
#include "session/creation/create_form.h"
#include "session/creation/creation_rules.h"
#include "core/record_json.h"
#include "support/file_bytes.h"
#include "support/temp_root.h"
#include "utils/config_reading.h"
#include "utils/i18n.h"
#include "utils/portable_paths.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(CreationRulesTest, list_fields_comment_and_output_form) {
  EXPECT_EQ(parse_url_list("udp://a:1/announce, UDP://A:1/announce"),
            std::vector<std::string>{"udp://a:1/announce"});
  EXPECT_EQ(parse_url_list(" http://x/a \n\n,http://y/b,\r\nhttp://X/A\n"),
            (std::vector<std::string>{"http://x/a", "http://y/b"}));
  // Text made only of separators and spaces gives an empty list, not a single empty entry.
  EXPECT_TRUE(parse_url_list(" , \n ").empty());

  // The description is trimmed, and with every link empty it is the whole comment, with no
  // labelled lines.
  EXPECT_EQ(compose_comment(" Hello ", "", "", ""), "Hello");
  // Each link is trimmed and gets its own labelled line in the fixed order Site, RSS, Related; an
  // empty description adds no leading blank line.
  EXPECT_EQ(compose_comment("", "https://s", " https://r ", "https://t"),
            "Site: https://s\nRSS: https://r\nRelated: https://t");
  // Non-ASCII description text passes through unchanged, and only the non-empty link adds a line.
  EXPECT_EQ(compose_comment("Описание", "", "feed", ""), "Описание\nRSS: feed");

  // Pairs of what the user typed into the output field and what normalization must turn it into.
  struct Case {
    const char* typed;
    const char* normalized;
  };
  // The extension check ignores case ('.TORRENT' is kept as typed) and looks only at the last
  // extension, so 'a.torrent.bak' gets '.torrent' appended; blank input becomes empty rather than
  // a bare '.torrent'.
  for (const Case c : {Case{"C:\\out\\name", "C:\\out\\name.torrent"}, Case{"/out/a.TORRENT", "/out/a.TORRENT"},
                       Case{"  ", ""}, Case{"/out/a.torrent.bak", "/out/a.torrent.bak.torrent"}}) {
    EXPECT_EQ(normalize_output_path(c.typed), c.normalized) << c.typed;
  }
}

// Ties the offered piece sizes to the validity check, so the list and the check cannot drift
// apart.
TEST(CreationRulesTest, piece_choices_are_the_offered_sizes_and_only_valid_sizes_pass) {
  std::vector<std::int64_t> sizes;
  // Every offered choice must pass the validity check and must have a Russian text that differs
  // from its key, so a choice added without a translation fails here.
  for (const PieceChoice& choice : piece_choices()) {
    sizes.push_back(choice.bytes);
    EXPECT_TRUE(is_valid_piece_size(choice.bytes)) << choice.key;
    EXPECT_NE(t_in("ru", choice.key), choice.key);
  }
  // The offered sizes in order: 0 first, then every power of two from 256 KiB (262144) to 4 MiB
  // (4194304).
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{0, 262144, 524288, 1048576, 2097152, 4194304}));
  // Rejected values: sizes that are not powers of two (1000, 3 MiB), a power of two below the
  // smallest offer (8 KiB), one above the largest (32 MiB), and a negative value.
  for (const std::int64_t bad : {std::int64_t{1000}, std::int64_t{8192}, std::int64_t{3} << 20, std::int64_t{32} << 20,
                                 std::int64_t{-1}}) {
    EXPECT_FALSE(is_valid_piece_size(bad)) << bad;
  }
}

// Each test gets its own temporary root, with a Cyrillic folder name under it so non-ASCII paths
// go through path_text.
class CreationFolderTest : public ::testing::Test {
 protected:
  test::TempRoot root_;
  // Must stay declared after root_, because its initializer reads root_.path().
  fs::path base_ = root_.path() / "Медиа";
};

TEST_F(CreationFolderTest, source_files_links_and_output_inside_the_source) {
  test::write_bytes(base_ / "Show" / "ep1.mkv", "video");
  // A zero-byte file still counts as a source with files.
  test::write_bytes(base_ / "empty_file.txt", "");
  // Nested folders with no file anywhere in them count as having no files.
  fs::create_directories(base_ / "hollow" / "a" / "b");
  fs::create_directories(base_ / "links");
  // The links folder holds only a symbolic link to a real file; the expectation below shows that a
  // link alone does not count as a file.
  fs::create_symlink(base_ / "Show" / "ep1.mkv", base_ / "links" / "to_file");
  struct Case {
    fs::path source;
    bool has_files;
  };
  // A path that does not exist yields false rather than an error.
  for (const Case& c : {Case{base_ / "Show", true}, Case{base_ / "empty_file.txt", true}, Case{base_ / "hollow", false},
                        Case{base_ / "links", false}, Case{base_ / "missing", false}}) {
    EXPECT_EQ(source_has_files(path_text(c.source)), c.has_files) << c.source;
  }
  const std::string show = path_text(base_ / "Show");
  // Being inside is decided by whole path components: a direct child and, with a trailing slash on
  // the source, a deeper child are both inside.
  EXPECT_TRUE(output_inside_source(show, path_text(base_ / "Show" / "x.torrent")));
  EXPECT_TRUE(output_inside_source(show + "/", path_text(base_ / "Show" / "deeper" / "x.torrent")));
  // 'Show.torrent' and 'Showcase/x.torrent' share the text prefix 'Show' but are outside, so the
  // test is not a plain string-prefix match.
  EXPECT_FALSE(output_inside_source(show, path_text(base_ / "Show.torrent")));
  EXPECT_FALSE(output_inside_source(show, path_text(base_ / "Showcase" / "x.torrent")));
  const std::string file = path_text(base_ / "Show" / "ep1.mkv");
  // A file source counts as containing itself, so an output written over the source file is
  // caught.
  EXPECT_TRUE(output_inside_source(file, file));

  // The seeding folder: the folder of a file, the parent of a folder.
  const Json config = Json::object();
  // For a file source, the seeding folder is the folder that holds the file.
  EXPECT_EQ(seed_save_path_for_source(file, config), path_text(base_ / "Show"));
  // Surrounding quotes and a trailing slash are stripped before the parent is taken, so the folder
  // Show seeds from base_.
  EXPECT_EQ(seed_save_path_for_source("\"" + show + "/\"", config), path_text(base_));
}

TEST_F(CreationFolderTest, writable_test_leaves_nothing_and_fails_under_a_file) {
  const fs::path folder = base_ / "out" / "new";
  // The check creates the missing folders out/new, and whatever probe it writes must be gone
  // afterwards, leaving the new folder present and empty.
  EXPECT_TRUE(is_folder_writable(path_text(folder)));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  test::write_bytes(base_ / "plain_file", "x");
  // A path under a regular file cannot be created, so the check reports false instead of throwing.
  EXPECT_FALSE(is_folder_writable(path_text(base_ / "plain_file" / "sub")));
  // An empty path is never writable.
  EXPECT_FALSE(is_folder_writable(""));
}

TEST(CreationRulesTest, failure_messages_name_the_cause) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const std::string out = "/srv/out/x.torrent";
  // Known engine texts map to Russian messages that keep the path from the raw text; an unknown
  // text keeps only its first line; a text whose only line is a trace falls back to the generic
  // word.
  for (const Case& c : {
           // The folder named, /srv/out, is the parent of both the output and the temporary file
           // mentioned in the raw text.
           Case{"Cannot write /srv/out/.x.part: Permission denied", "Нет прав на запись в папку: /srv/out. Выберите другой путь сохранения."},
           Case{"No files in torrent.", "В выбранном источнике нет файлов. Выберите файл или непустую папку."},
           Case{"The source changed while it was being hashed: /d/a.bin",
                "Файлы источника изменились во время создания торрента: /d/a.bin. Повторите, когда они перестанут меняться."},
           Case{"The .torrent file cannot be saved inside its source: /d/x.torrent",
                "Нельзя сохранить .torrent файл внутри источника: /d/x.torrent. Выберите другой путь сохранения."},
           Case{"Disk full\nTraceback (most recent call last): ...", "Disk full"},
           Case{"Traceback: only", "Ошибка"},
       }) {
    // The output path is passed alongside the raw text, and the language argument selects the
    // Russian messages.
    EXPECT_EQ(creation_failure_message(c.raw, out, "ru"), c.expected) << c.raw;
  }
}

// Gives each form an English interface and a save_path fallback folder inside the temporary root.
class CreateFormTest : public ::testing::Test {
 protected:
  // The body runs after root_ exists, so the fallback path points inside this test's own folder.
  CreateFormTest() {
    config_["ui"] = Json::object();
    config_["ui"]["language"] = "en";
    // save_path is where suggestions go when the remembered output folder cannot be written.
    config_["save_path"] = path_text(root_.path() / "fallback");
  }
  test::TempRoot root_;
  fs::path media_ = root_.path() / "Media";
  Json config_ = Json::object();
};

TEST_F(CreateFormTest, suggestion_follows_the_source_and_the_remembered_folder) {
  test::write_bytes(media_ / "Show" / "ep1.mkv", "video");
  test::write_bytes(media_ / "clip.mp4", "clip");
  CreateTorrentForm form(config_);
  // With nothing remembered, the suggestion sits beside the source: a folder becomes name.torrent,
  // and a file keeps its stem with the extension replaced (clip.mp4 becomes clip.torrent).
  EXPECT_EQ(form.suggest_output_path(path_text(media_ / "Show")), path_text(media_ / "Show.torrent"));
  // A trailing slash on a folder source gives the same suggestion.
  EXPECT_EQ(form.suggest_output_path(path_text(media_ / "Show") + "/"), path_text(media_ / "Show.torrent"));
  EXPECT_EQ(form.suggest_output_path(path_text(media_ / "clip.mp4")), path_text(media_ / "clip.torrent"));

  // The remembered output folder wins; one that cannot be written gives the fallback.
  set_dotted(config_, "ui.create_last_output_dir", path_text(root_.path() / "torrents"));
  // The form was built before this setting was written, yet it uses it, so later edits to config_
  // reach the form.
  EXPECT_EQ(form.suggest_output_path(path_text(media_ / "clip.mp4")), path_text(root_.path() / "torrents" / "clip.torrent"));
  test::write_bytes(root_.path() / "blocker", "x");
  // blocker is a regular file, so blocker/sub cannot be created and the suggestion falls back to
  // save_path.
  set_dotted(config_, "ui.create_last_output_dir", path_text(root_.path() / "blocker" / "sub"));
  EXPECT_EQ(form.suggest_output_path(path_text(media_ / "clip.mp4")),
            path_text(root_.path() / "fallback" / "clip.torrent"));

  // Automatic mode until the user picks an output.
  EXPECT_TRUE(form.source_changed(path_text(media_ / "clip.mp4")).has_value());
  // After the user picks an output, source changes no longer offer a suggestion, so the typed path
  // is not overwritten.
  form.output_chosen_by_user();
  EXPECT_FALSE(form.source_changed(path_text(media_ / "clip.mp4")).has_value());
}

TEST_F(CreateFormTest, accept_checks_in_order_and_gives_the_final_output) {
  test::write_bytes(media_ / "Show" / "ep1.mkv", "video");
  fs::create_directories(media_ / "hollow" / "sub");
  test::write_bytes(root_.path() / "blocker", "x");
  CreateTorrentForm form(config_);
  struct Case {
    std::string source;
    std::string output;
    // std::nullopt means the values were accepted; otherwise the text shown to the user.
    std::optional<std::string> problem;
  };
  const std::string show = path_text(media_ / "Show");
  // The cases follow the check order: a missing or empty source, a source without files, an output
  // inside the source (already normalized, since inner.torrent is named), then an output folder
  // that cannot be written, which names that folder.
  const std::vector<Case> cases = {
      {"", "", "Select a valid source file or folder."},
      {path_text(media_ / "gone"), "", "Select a valid source file or folder."},
      {path_text(media_ / "hollow"), "", "No files found in selected source. Choose a file or a non-empty folder."},
      {show, path_text(media_ / "Show" / "inner"),
       "The .torrent file cannot be saved inside its source: " + path_text(media_ / "Show" / "inner.torrent") +
           ". Choose another save path."},
      {show, path_text(root_.path() / "blocker" / "x.torrent"),
       "No write access to folder: " + path_text(root_.path() / "blocker") + ". Choose another save path."},
      {show, path_text(root_.path() / "out" / "name"), std::nullopt},
  };
  for (const Case& c : cases) {
    CreateFormValues values;
    values.source = c.source;
    values.output = c.output;
    // 12345 is not an offered size; on acceptance it is reset to 0.
    values.piece_size = 12345;
    EXPECT_EQ(form.accept(values), c.problem) << c.source << " -> " << c.output;
    // Values are rewritten only when accept succeeds.
    if (!c.problem) {
      // The accepted output carries the .torrent suffix that normalization added to 'name'.
      EXPECT_EQ(values.output, path_text(root_.path() / "out" / "name.torrent"));
      EXPECT_EQ(values.piece_size, 0);
    }
  }
  // An empty output takes the suggestion.
  CreateFormValues values;
  // Output left empty, so accept fills in the suggestion beside the source.
  values.source = show;
  EXPECT_EQ(form.accept(values), std::nullopt);
  EXPECT_EQ(values.output, path_text(media_ / "Show.torrent"));
}

TEST_F(CreateFormTest, options_carry_the_dialog_values) {
  CreateFormValues values;
  values.source = " /data/share ";
  values.output = "/out/share";
  values.trackers = "udp://a:1/announce, UDP://A:1/announce\nhttp://b/announce";
  values.web_seeds = "https://w/";
  values.description = "Hello";
  values.site = "https://site";
  values.private_torrent = true;
  values.save_file_order = true;
  values.create_with_encryption = true;
  values.piece_size = 524288;
  // options is static and builds its result from the values alone, with no form state or config.
  const CreateTorrentOptions o = CreateTorrentForm::options(values);
  // The source path is trimmed of surrounding spaces.
  EXPECT_EQ(o.source_path, "/data/share");
  // The output gets the same normalization as the output field, with '.torrent' added.
  EXPECT_EQ(o.output_path, "/out/share.torrent");
  // Trackers go through the same parsing as the list fields, so the case-variant duplicate is
  // dropped.
  EXPECT_EQ(o.trackers, (std::vector<std::string>{"udp://a:1/announce", "http://b/announce"}));
  EXPECT_EQ(o.web_seeds, std::vector<std::string>{"https://w/"});
  // The description and site are combined as in compose_comment, with the site on a labelled
  // second line.
  EXPECT_EQ(o.comment, "Hello\nSite: https://site");
  EXPECT_TRUE(o.private_torrent && o.save_file_order && o.create_with_encryption);
  EXPECT_EQ(o.piece_size, 524288);
}

TEST_F(CreateFormTest, recent_sources_stay_unique_newest_first_and_at_most_ten) {
  Json list = Json::array();
  // Twelve distinct entries, then a blank one and a case variant of /src/3, so the stored list is
  // longer than the cap.
  for (int i = 0; i < 12; ++i) list.push_back("/src/" + std::to_string(i));
  list.push_back("  ");
  list.push_back("/SRC/3");
  set_dotted(config_, "ui.create_recent_sources", list);
  const CreateTorrentForm form(config_);
  // The blank entry and the duplicate are dropped and the list is cut to ten.
  EXPECT_EQ(form.recent_sources().size(), 10u);
  // The initial source is the first entry, the newest.
  EXPECT_EQ(form.initial_source(), "/src/0");

  // Returns true because something changed: '/Src/5' replaces '/src/5' without regard to case and
  // moves to the front.
  EXPECT_TRUE(CreateTorrentForm::save_recent_sources(config_, "/Src/5", "/out/five"));
  std::vector<std::string> recent = form.recent_sources();
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent.front(), "/Src/5");
  // The older spelling is gone, and the list stays at ten.
  EXPECT_EQ(std::count_if(recent.begin(), recent.end(), [](const std::string& s) { return s == "/src/5"; }), 0);
  // The remembered output is stored normalized, and its parent folder becomes the remembered
  // output folder used for suggestions.
  EXPECT_EQ(json_text(*find_dotted(config_, "ui"), "create_last_output_path"), "/out/five.torrent");
  EXPECT_EQ(json_text(*find_dotted(config_, "ui"), "create_last_output_dir"), "/out");
  // The const form built earlier reads the new entries, so the initial source and output follow
  // the save.
  EXPECT_EQ(form.initial_source(), "/Src/5");
  EXPECT_EQ(form.initial_output(), "/out/five.torrent");
  // The same again changes nothing.
  EXPECT_FALSE(CreateTorrentForm::save_recent_sources(config_, "/Src/5", "/out/five.torrent"));
}

}  // namespace
}  // namespace qm
