// Metadata security rules and the small bencode reader, on hand-built metadata.
#include "core/engine/bencode_reader.h"
#include "core/engine/metadata_security.h"
#include "support/bencode_writer.h"

#include <gtest/gtest.h>

namespace qm::engine {
namespace {

using test::BNode;

// Wraps the info dictionary under the "info" key of a top-level document, encodes it and collects
// flags from those bytes, as real torrent bytes would be read. Duplicates are collapsed, so each
// expected list below names a path once.
SecurityFlags flags_of_info(const BNode& info) {
  SecurityFlags flags;
  BNode document = BNode::dict();
  document.set("info", info);
  collect_torrent_bytes_security_flags(test::bencode(document), flags);
  remove_duplicate_flags(flags);
  return flags;
}

// The folder name is not part of the reported paths: the dot-dot case below expects "../evil", not
// "folder/../evil".
BNode multi_file_info(std::vector<BNode> entries) {
  BNode info = BNode::dict();
  info.set("name", BNode::text("folder"));
  info.set("files", BNode::list(std::move(entries)));
  return info;
}

// Every entry has length 1, so only its path and any extra keys decide the flags.
BNode file_entry(BNode path) {
  BNode entry = BNode::dict();
  entry.set("length", BNode::number(1));
  entry.set("path", std::move(path));
  return entry;
}

// Backslash counts as a separator like slash. An element that is exactly "..", a leading "./", a
// root, a drive letter, an empty element (as in "a//b" or a trailing slash) and blank text are
// rejected, while "..." and non-Latin names pass.
TEST(SafePathTest, relative_paths) {
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      {"a/b.txt", true},     {"a\\b.txt", true},  {"name.mkv", true},   {"..", false},   {"a/../b", false},
      {"./a", false},        {"/etc/passwd", false}, {"\\x", false},   {"C:evil.txt", false}, {"c:/x", false},
      {"a//b", false},       {"a/", false},       {"", false},          {"  ", false},   {"a/ /b", false},
      {"...", true},         {"Фильм/серия 1.mkv", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_torrent_relative_path(c.path), c.safe) << c.path;
}

// A list whose element holds a separator or is blank joins to "", whereas a single text has its
// backslash turned into a slash, and a non-text, non-list value such as an integer gives "".
TEST(JoinedPathTest, elements_with_separators_or_blanks_empty_the_path) {
  EXPECT_EQ(joined_bencode_path(*decode_bencode(test::bencode(BNode::path({"a", "b.txt"})))), "a/b.txt");
  EXPECT_EQ(joined_bencode_path(*decode_bencode(test::bencode(BNode::path({"a/b", "c"})))), "");
  EXPECT_EQ(joined_bencode_path(*decode_bencode(test::bencode(BNode::path({"a\\b"})))), "");
  EXPECT_EQ(joined_bencode_path(*decode_bencode(test::bencode(BNode::path({"a", " "})))), "");
  EXPECT_EQ(joined_bencode_path(*decode_bencode(test::bencode(BNode::text("x\\y")))), "x/y");
  EXPECT_EQ(joined_bencode_path(*decode_bencode("i5e")), "");
}

// Both the "symlink path" key and an attr containing 'l' mark a link, and a key naming a hard link
// counts even with surrounding blanks and mixed case. When "path.utf-8" is present it is checked
// in place of "path".
TEST(MetadataFlagsTest, cases_of_unsafe_paths_and_links) {
  BNode symlink_entry = file_entry(BNode::path({"link"}));
  symlink_entry.set("symlink path", BNode::path({"..", "..", "etc"}));
  BNode attr_entry = file_entry(BNode::path({"ok.txt"}));
  attr_entry.set("attr", BNode::text("l"));
  BNode custom_key_entry = file_entry(BNode::path({"odd"}));
  custom_key_entry.set(" HardLink-Target ", BNode::text(""));
  BNode utf8_entry = file_entry(BNode::path({"plain"}));
  utf8_entry.set("path.utf-8", BNode::path({"..", "x"}));

  // An element with a slash inside reports the empty string, because the joined path comes back
  // empty for such lists.
  const struct {
    const char* label;
    BNode info;
    std::vector<std::string> unsafe;
    std::vector<std::string> links;
  } cases[] = {
      {"dot-dot element", multi_file_info({file_entry(BNode::path({"..", "evil"}))}), {"../evil"}, {}},
      {"slash inside element", multi_file_info({file_entry(BNode::path({"a/b"}))}), {""}, {}},
      {"symlink path key", multi_file_info({symlink_entry}), {}, {"link"}},
      {"attr with l", multi_file_info({attr_entry}), {}, {"ok.txt"}},
      {"key naming a hard link", multi_file_info({custom_key_entry}), {}, {"odd"}},
      {"utf-8 path wins", multi_file_info({utf8_entry}), {"../x"}, {}},
      {"duplicates collapse",
       multi_file_info({file_entry(BNode::path({".."})), file_entry(BNode::path({".."}))}),
       {".."},
       {}},
      {"clean multi-file", multi_file_info({file_entry(BNode::path({"a", "b"}))}), {}, {}},
  };
  for (const auto& c : cases) {
    const SecurityFlags flags = flags_of_info(c.info);
    EXPECT_EQ(flags.unsafe_paths, c.unsafe) << c.label;
    EXPECT_EQ(flags.special_links, c.links) << c.label;
  }
}

// In a single-file torrent the name itself is the path, so an empty name, a drive prefix or a
// dot-dot element makes it unsafe.
TEST(MetadataFlagsTest, single_file_names) {
  const struct {
    const char* name;
    bool unsafe;
  } cases[] = {{"C:evil.txt", true}, {"..", true}, {"fine.iso", false}, {"", true}, {"a/../b", true}};
  for (const auto& c : cases) {
    BNode info = BNode::dict();
    info.set("name", BNode::text(c.name));
    info.set("length", BNode::number(3));
    EXPECT_EQ(flags_of_info(info).unsafe_paths.empty(), !c.unsafe) << c.name;
  }
}

// Builds file tree "dir" → "run.sh" → "" leaf, so the single file is reported as "dir/run.sh". An
// empty attr argument leaves the attr key out altogether.
BNode v2_tree_with_attr(const std::string& attr) {
  BNode leaf = BNode::dict();
  leaf.set("length", BNode::number(10));
  if (!attr.empty()) leaf.set("attr", BNode::text(attr));
  BNode file = BNode::dict();
  file.set("", leaf);
  BNode folder = BNode::dict();
  folder.set("run.sh", file);
  BNode tree = BNode::dict();
  tree.set("dir", folder);
  BNode info = BNode::dict();
  info.set("name", BNode::text("dir"));
  info.set("length", BNode::number(10));
  info.set("file tree", tree);
  return info;
}

// "x" alone raises no link flag, while "lx" contains 'l' and is reported as a link.
TEST(MetadataFlagsTest, v2_file_tree_attr_x_is_accepted_and_lx_is_a_link) {
  EXPECT_TRUE(flags_of_info(v2_tree_with_attr("x")).special_links.empty());
  EXPECT_EQ(flags_of_info(v2_tree_with_attr("lx")).special_links, std::vector<std::string>{"dir/run.sh"});

  BNode unsafe_tree = v2_tree_with_attr("");
  BNode leaf_holder = BNode::dict();
  BNode leaf = BNode::dict();
  leaf.set("length", BNode::number(1));
  leaf_holder.set("", leaf);
  // find returns a pointer into the tree, so set adds the ".." entry in place, at the top of the
  // file tree beside "dir".
  unsafe_tree.find("file tree")->set("..", leaf_holder);
  EXPECT_EQ(flags_of_info(unsafe_tree).unsafe_paths, std::vector<std::string>{".."});
}

// The info holds both a link and "../x", yet the error names unsafe paths. Links alone give the
// links message, and empty flags give no error.
TEST(MetadataFlagsTest, unsafe_path_wins_over_link_in_the_error) {
  BNode link = file_entry(BNode::path({"l"}));
  link.set("attr", BNode::text("l"));
  const SecurityFlags flags = flags_of_info(multi_file_info({link, file_entry(BNode::path({"..", "x"}))}));
  ASSERT_FALSE(flags.special_links.empty());
  EXPECT_EQ(blocking_error(flags), std::string(BLOCKED_UNSAFE_PATHS));
  SecurityFlags links_only;
  links_only.special_links = {"-"};
  EXPECT_EQ(blocking_error(links_only), std::string(BLOCKED_LINKS));
  EXPECT_EQ(blocking_error(SecurityFlags{}), std::nullopt);
}

TEST(BencodeReaderTest, accepts_well_formed_values) {
  // Decodes to a dictionary holding age 42, list [-1, "x"], name "hello" and an empty dictionary
  // under "z".
  const auto value = decode_bencode("d3:agei42e4:listli-1e1:xe4:name5:hello1:zdee");
  ASSERT_TRUE(value);
  ASSERT_TRUE(value->is_dict());
  EXPECT_EQ(value->find("age")->integer, 42);
  EXPECT_EQ(value->find("list")->items.at(0).integer, -1);
  EXPECT_EQ(value_text(*value->find("name")), "hello");
  EXPECT_TRUE(value->find("z")->is_dict());
  // A key that is absent yields a null pointer rather than an empty value.
  EXPECT_EQ(value->find("missing"), nullptr);
}

TEST(BencodeReaderTest, malformed_input_fails_cleanly) {
  // Exactly BENCODE_MAX_DEPTH nested lists decode, which fixes the boundary the "one level too
  // deep" row is measured from.
  const std::string deep_ok = std::string(BENCODE_MAX_DEPTH, 'l') + std::string(BENCODE_MAX_DEPTH, 'e');
  EXPECT_TRUE(decode_bencode(deep_ok));
  const std::string million_deep = std::string(1'000'000, 'l') + std::string(1'000'000, 'e');
  // Each row must return an empty result: a length past the end or beyond any integer range, a
  // dictionary key without a value, bytes after a complete value, and an integer beyond the 64-bit
  // range all fail.
  const struct {
    const char* label;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"truncated dict", "d3:key5:va"},
      {"length beyond end", "99999999999:x"},
      {"absurd length", "999999999999999999999999:x"},
      {"no digits", "ie"},
      {"junk in integer", "i1x2e"},
      {"unterminated list", "li1e"},
      {"odd dictionary", "d1:ae"},
      {"trailing bytes", "i1eX"},
      {"stray byte", "x"},
      {"integer too long", "i12345678901234567890e"},
      {"million levels", million_deep},
      {"one level too deep", std::string(BENCODE_MAX_DEPTH + 2, 'l') + std::string(BENCODE_MAX_DEPTH + 2, 'e')},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_bencode(c.input)) << c.label;
  // Collecting flags from the million-level input must also return, and it reports no unsafe
  // paths.
  SecurityFlags flags;
  collect_torrent_bytes_security_flags(million_deep, flags);
  EXPECT_TRUE(flags.unsafe_paths.empty());
}

TEST(BencodeReaderTest, invalid_utf8_bytes_are_dropped) {
  // A byte that is not valid UTF-8 is dropped on its own, so "a", 0xff, "b" reads "ab", while the
  // valid two-byte é sequences are kept.
  EXPECT_EQ(utf8_text("a\xff" "b"), "ab");
  EXPECT_EQ(utf8_text("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
  // Overlong encodings are removed rather than decoded to the character they would spell.
  EXPECT_EQ(utf8_text("\xc0\xaf"), "");  // overlong slash
  EXPECT_EQ(utf8_text("\xe2\x82"), "");   // cut sequence
}

}  // namespace
}  // namespace qm::engine
