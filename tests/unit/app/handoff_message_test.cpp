/*
 * Tests the hand-off message and its reply in both directions. It also covers the UTF-8 cleaning
 * and the completeness check the readers rely on. Finally it checks how the command-line parser
 * handles options, targets, "--", help and unknown options.
 */
#include "app/handoff_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "utils/json.h"

namespace qm {
namespace {

using Paths = std::vector<std::string>;

TEST(HandoffMessageTest, message_is_one_compact_object_with_cmd_and_paths) {
  EXPECT_EQ(build_handoff_message({"a.torrent", "magnet:?xt=urn:btih:x&dn=Фильм"}),
            R"({"cmd":"open","paths":["a.torrent","magnet:?xt=urn:btih:x&dn=Фильм"]})");
  EXPECT_EQ(build_handoff_message({}), R"({"cmd":"open","paths":[]})");
  // A round trip keeps both the order and the duplicates.
  EXPECT_EQ(parse_handoff_paths(build_handoff_message({"b", "a", "b"})), (Paths{"b", "a", "b"}));
}

TEST(HandoffMessageTest, unreadable_messages_give_no_paths) {
  for (const char* text : {"", "not json", "{\"paths\":[\"a\"]", "[\"a\"]", "{\"paths\":\"a\"}",
                           "{\"cmd\":\"open\"}", "null", "42"}) {
    EXPECT_TRUE(parse_handoff_paths(text).empty()) << text;
  }
}

TEST(HandoffMessageTest, only_text_entries_of_paths_are_kept_and_cmd_is_not_looked_at) {
  // Numbers, null, nested arrays, objects, the empty string and whitespace-only text are dropped,
  // and "close" as cmd changes nothing.
  EXPECT_EQ(parse_handoff_paths(R"({"cmd":"close","paths":["a",1,null,["b"],{"c":1},"","  \t","d"]})"),
            (Paths{"a", "d"}));
}

TEST(HandoffMessageTest, bytes_that_are_not_utf8_are_dropped) {
  // The invalid bytes are removed and the text around them joins, giving "C:/xy.torrent".
  const std::string received =
      std::string(R"({"paths":["C:/x)") + "\xff\xfe" + "y\xe2\x82" + R"(.torrent","ok"]})";
  EXPECT_EQ(parse_handoff_paths(received), (Paths{"C:/xy.torrent", "ok"}));
  // Each multi-byte run here is dropped whole, so only a and z remain.
  EXPECT_EQ(drop_invalid_utf8("a\xc0\xafz\xed\xa0\x80\xf4\x90\x80\x80"), "az");
  // Valid two-, three- and four-byte characters pass through unchanged.
  EXPECT_EQ(drop_invalid_utf8("Фильм €𝄞"), "Фильм €𝄞");
}

TEST(HandoffMessageTest, a_document_is_complete_only_once_it_parses) {
  EXPECT_TRUE(is_complete_json_document(R"({"cmd":"open","paths":[]})"));
  EXPECT_TRUE(is_complete_json_document("  {\"paths\":[\"a\"]}\n"));
  EXPECT_FALSE(is_complete_json_document(R"({"cmd":"open","paths":["a)"));
  // A brace inside a string does not close the object.
  EXPECT_FALSE(is_complete_json_document(R"({"paths":["}"])"));
  // A bare number parses as JSON, yet it does not count as a complete message.
  EXPECT_FALSE(is_complete_json_document("123"));
  EXPECT_FALSE(is_complete_json_document(""));
  // Bytes that are not JSON whitespace around a document (found by the
  // fuzzer): a message judged complete must read as the readers read it.
  for (const std::string& text : {std::string("\v{\"paths\":[\"a\"]}"), std::string("{\"paths\":[\"a\"]}\v"),
                                  std::string("\v9\0\0\0{\"paths\":[]}", 17)}) {
    EXPECT_EQ(is_complete_json_document(text), !parse_json(drop_invalid_utf8(text)).is_discarded()) << text;
  }
  EXPECT_TRUE(is_complete_json_document(" \r\n{\"paths\":[]}\t\n"));
}

TEST(HandoffMessageTest, reply_says_whether_the_targets_were_taken_and_nothing_else_counts) {
  EXPECT_EQ(build_handoff_reply(true), R"({"accepted":true})");
  EXPECT_EQ(parse_handoff_reply(build_handoff_reply(true)), std::optional<bool>(true));
  EXPECT_EQ(parse_handoff_reply(build_handoff_reply(false)), std::optional<bool>(false));
  for (const char* text :
       {"", R"({"accepted":tr)", R"({"accepted":"true"})", R"({"ok":true})", "[true]", "true", "garbage"}) {
    // Only a boolean "accepted" field counts: a string value, another key, an array or a bare true
    // all give no answer.
    EXPECT_EQ(parse_handoff_reply(text), std::nullopt) << text;
  }
}

TEST(CommandLineTest, options_and_targets_are_read_in_order) {
  const CommandLineResult r = parse_command_line(
      {"--debug", "a.torrent", "--no-core", "magnet:?xt=1", "--skip-probe", "--core-proxy", "--diag"});
  ASSERT_TRUE(r.options.has_value());
  EXPECT_TRUE(r.options->debug && r.options->no_core && r.options->skip_probe && r.options->core_proxy &&
              r.options->diag);
  EXPECT_EQ(r.options->paths, (Paths{"a.torrent", "magnet:?xt=1"}));

  const CommandLineResult none = parse_command_line({});
  ASSERT_TRUE(none.options.has_value());
  EXPECT_FALSE(none.options->debug || none.options->diag || none.options->no_core);
  EXPECT_TRUE(none.options->paths.empty());
}

TEST(CommandLineTest, double_dash_ends_options) {
  // After "--", every argument is a target, even one that starts with a dash.
  const CommandLineResult r = parse_command_line({"--", "--diag", "-x"});
  ASSERT_TRUE(r.options.has_value());
  EXPECT_FALSE(r.options->diag);
  EXPECT_EQ(r.options->paths, (Paths{"--diag", "-x"}));
}

TEST(CommandLineTest, help_and_unknown_options_end_the_launch) {
  const CommandLineResult help = parse_command_line({"--help"});
  EXPECT_FALSE(help.options.has_value());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("write diagnostics to "), std::string::npos);
  EXPECT_NE(help.output.find("app.log"), std::string::npos);
  EXPECT_NE(help.output.find("files or magnet links to open"), std::string::npos);

  // An unknown option ends the launch with code 2 even after a target, and the output names it.
  const CommandLineResult unknown = parse_command_line({"a.torrent", "--bogus"});
  EXPECT_FALSE(unknown.options.has_value());
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.output.find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace qm
