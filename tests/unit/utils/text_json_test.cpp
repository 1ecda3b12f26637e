#include "utils/json.h"
#include "utils/text.h"

#include <gtest/gtest.h>

namespace qm {

TEST(JsonTest, compact_form_keeps_member_order_and_utf8) {
  Json doc = Json::object();
  doc["zeta"] = 1;
  doc["alpha"] = "Привет";
  doc["list"] = Json::array({1, 2});
  EXPECT_EQ(dump_compact(doc), "{\"zeta\":1,\"alpha\":\"Привет\",\"list\":[1,2]}");
  EXPECT_EQ(dump_sorted(doc), "{\"alpha\":\"Привет\",\"list\":[1,2],\"zeta\":1}");
}

TEST(JsonTest, text_that_is_not_json_is_discarded) {
  EXPECT_TRUE(parse_json("{not json").is_discarded());
  EXPECT_TRUE(parse_json("").is_discarded());
  EXPECT_EQ(parse_json("[1]").size(), 1u);
}

TEST(TextTest, trimming_and_case) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(to_lower_ascii("QuillMere/0.1"), "quillmere/0.1");
  EXPECT_TRUE(starts_with_ci("QUILLMERE/0.0.9", "quillmere/"));
  EXPECT_FALSE(equals_ci("abc", "abcd"));
}

}  // namespace qm
