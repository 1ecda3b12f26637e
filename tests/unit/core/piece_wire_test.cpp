// The piece list travels without a JSON document: the engine process's
// writer must write what the general encoding writes, and the window's quick
// reader must read what it takes as the general reader does and leave every
// other line to it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/piece_wire.h"
#include "core/record_json.h"
#include "core/wire_format.h"

namespace qm {
namespace {

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

std::string general_line(const Json& id, const std::vector<PieceRecord>& pieces) {
  return encode_wire_record(Json{{"id", id}, {"ok", true}, {"result", to_json_list(pieces)}});
}

// The records the general reader takes from a line's result.
std::vector<PieceRecord> general_reading(std::string_view line) {
  const Json document = parse_json(line);
  return list_from_json(document["result"], &piece_from_json);
}

void expect_same(const std::vector<PieceRecord>& actual, const std::vector<PieceRecord>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].index, expected[i].index) << i;
    EXPECT_EQ(actual[i].availability, expected[i].availability) << i;
    EXPECT_EQ(actual[i].have, expected[i].have) << i;
  }
}

TEST(PieceWireTest, writes_the_general_text_and_reads_it_back) {
  std::vector<PieceRecord> many;
  for (int i = 0; i < 40000; ++i) many.push_back(PieceRecord{i, (i * 7) % 13, i % 3 == 0});
  const std::vector<std::vector<PieceRecord>> lists = {
      {}, {{0, 0, false}}, {{kMax, kMax, true}, {kMin, kMin, false}, {-1, -5, true}}, many};
  for (const auto& pieces : lists) {
    const std::string line = encode_piece_list_response(Json(42), pieces);
    EXPECT_EQ(line, general_line(Json(42), pieces)) << pieces.size();
    const auto read = decode_piece_list_response(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(read.has_value()) << pieces.size();
    expect_same(*read, pieces);
  }
  // Another kind of id is written as the general encoding writes it.
  EXPECT_EQ(encode_piece_list_response(Json("x"), lists[2]), general_line(Json("x"), lists[2]));
}

TEST(PieceWireTest, reads_what_it_takes_as_the_general_reader_and_leaves_the_rest) {
  struct Case {
    const char* line;
    bool quick;
  };
  const std::vector<Case> cases = {
      {R"({"id":3,"ok":true,"result":[]})", true},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":true},{"index":2,"availability":0,"have":false}]})",
       true},
      // Beyond the int range: clamped as the general reader clamps.
      {R"({"id":3,"ok":true,"result":[{"index":99999999999,"availability":-99999999999,"have":false}]})", true},
      // Anything else is left to the general reader.
      {R"({"id":3,"ok":false,"error":"Unknown torrent"})", false},
      {R"({"id":3,"ok":true,"result":{}})", false},
      {R"({"id":"3","ok":true,"result":[]})", false},
      {R"( {"id":3,"ok":true,"result":[]})", false},
      {R"({"id":3, "ok":true,"result":[]})", false},
      {R"({"id":3,"ok":true,"result":[{"availability":2,"index":1,"have":true}]})", false},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":true,"x":1}]})", false},
      {R"({"id":3,"ok":true,"result":[{"index":1.5,"availability":2,"have":true}]})", false},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":1}]})", false},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":true},]})", false},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":true}]}x)", false},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":true})", false},
      {R"({"id":3,"ok":true,"result":[{"index":1,"availability":2,"have":tru}]})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto quick = decode_piece_list_response(c.line);
    EXPECT_EQ(quick.has_value(), c.quick) << c.line;
    if (quick) expect_same(*quick, general_reading(c.line));
  }
}

}  // namespace
}  // namespace qm
