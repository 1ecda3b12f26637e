// The snapshot reader reads every line the way the general JSON reader
// does: the quick path for the engine's own lines and the library parser for
// whatever the quick path leaves to it must agree on records, ids, errors
// and on what is not JSON at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/record_json.h"
#include "core/status_wire.h"
#include "core/wire_format.h"

namespace qm {
namespace {

// What the general reader makes of a line; nothing when it is not JSON.
std::optional<StatusSnapshotResponse> general_reading(const std::string& line) {
  const Json document = parse_json(line);
  if (document.is_discarded()) return std::nullopt;
  StatusSnapshotResponse out;
  if (!document.is_object()) return out;
  if (const auto id = document.find("id"); id != document.end() && id->is_number())
    out.id = id->is_number_float() ? static_cast<std::int64_t>(id->get<double>()) : id->get<std::int64_t>();
  if (const auto ok = document.find("ok"); ok != document.end() && ok->is_boolean()) out.ok = ok->get<bool>();
  if (const auto error = document.find("error"); error != document.end() && error->is_string())
    out.error = error->get<std::string>();
  if (const auto result = document.find("result"); result != document.end() && result->is_array()) {
    out.result_is_list = true;
    for (const Json& element : *result) {
      if (element.is_object()) out.statuses.push_back(status_from_json(element));
    }
  }
  return out;
}

TEST(StatusWireTest, every_line_reads_as_the_general_reader_reads_it) {
  const std::vector<std::string> lines = {
      // The engine's own shape, and the same with spaces everywhere.
      R"({"id":7,"ok":true,"result":[{"info_hash":"ab","name":"x","total_size":5,"progress":0.25,"paused":true}]})",
      " { \"id\" : 5 ,\n\"ok\" : true , \"result\" : [ { \"info_hash\" : \"ab\" , \"is_seed\" : false } ] }\t",
      // Escapes, escaped code points and surrogate pairs.
      R"({"id":1,"ok":true,"result":[{"name":"a\/b\"c\\d\n\t\b\f\r"},{"name":"caf\u00e9 \ud83d\ude00"}]})",
      "{\"id\":1,\"ok\":true,\"result\":[{\"name\":\"Фильм ✓\"}]}",
      // Numbers at and beyond the 64-bit edges, signs, exponents and fractions.
      R"({"id":2,"ok":true,"result":[{"total_size":18446744073709551615,"eta_seconds":-9223372036854775809,)"
      R"("download_rate":9223372036854775807,"upload_rate":-0,"progress":1e-3,"num_peers":2E2,"ratio":-0.0,)"
      R"("num_seeds":3.99,"checking_progress":1}]})",
      // Records with members of other types, nested values and other elements.
      R"({"id":3,"ok":true,"result":[{"info_hash":1,"name":null,"paused":"yes","extra":{"a":[1,{"b":null}]}},)"
      R"(5,"text",[],{"state":"seeding"}]})",
      // Failures and results that are not lists.
      R"({"id":4,"ok":false,"error":"boom"})",
      R"({"id":4,"ok":true,"result":{}})",
      R"({"id":4.5,"ok":true,"result":[]})",
      R"([1,2,3])",
      // Not JSON: bad bytes, raw control characters, bad numbers and escapes, broken structure.
      "{\"id\":1,\"ok\":true,\"result\":[{\"name\":\"bad \xff\"}]}",
      "{\"id\":1,\"ok\":true,\"result\":[{\"name\":\"tab\tin text\"}]}",
      R"({"id":1,"ok":true,"result":[{"num_peers":01}]})",
      R"({"id":1,"ok":true,"result":[{"num_peers":1.}]})",
      R"({"id":1,"ok":true,"result":[{"num_peers":-}]})",
      R"({"id":1,"ok":true,"result":[{"name":"\x"}]})",
      R"({"id":1,"ok":true,"result":[{"name":"\ud800"}]})",
      R"({"id":1,"ok":true,"result":[{"name":"a"},]})",
      R"({"id":1,"ok":true} trailing)",
      R"({"id":1,"ok":true,"result":[{"name":"a")",
      R"({"id":1,"ok":tru})",
      "",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const auto expected = general_reading(line);
    const auto decoded = decode_status_snapshot_response(line);
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->id, expected->id);
    EXPECT_EQ(decoded->ok, expected->ok);
    EXPECT_EQ(decoded->result_is_list, expected->result_is_list);
    EXPECT_EQ(decoded->error, expected->error);
    ASSERT_EQ(decoded->statuses.size(), expected->statuses.size());
    for (std::size_t i = 0; i < decoded->statuses.size(); ++i) {
      EXPECT_EQ(to_json(decoded->statuses[i]), to_json(expected->statuses[i])) << "record " << i;
    }
  }
}

// A large snapshot written by the engine's writer comes back unchanged.
TEST(StatusWireTest, a_written_snapshot_of_many_torrents_reads_back_whole) {
  std::vector<TorrentStatus> statuses(2000);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    TorrentStatus& s = statuses[i];
    s.info_hash = std::string(40, static_cast<char>('a' + i % 6));
    s.name = "torrent \"" + std::to_string(i) + "\" \\ ✓";
    s.total_size = static_cast<std::int64_t>(i) << 30;
    s.progress = static_cast<double>(i) / 2000.0;
    s.eta_seconds = i % 3 == 0 ? -1 : static_cast<std::int64_t>(i);
    s.state = i % 2 == 0 ? "downloading" : "seeding";
    s.paused = i % 5 == 0;
    s.checking_progress = i % 7 == 0 ? 0.5 : -1.0;
  }
  const std::string line = encode_status_snapshot_response(Json(99), statuses);
  const auto decoded = decode_status_snapshot_response(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->id, std::optional<std::int64_t>(99));
  ASSERT_EQ(decoded->statuses.size(), statuses.size());
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(to_json(decoded->statuses[i]), to_json(statuses[i])) << "record " << i;
  }
}

// A healthy torrent's record costs nothing more on the wire: the bytes are
// the twenty members as ever. A storage error travels as one more member,
// last, and both readers take it.
TEST(StatusWireTest, error_member_travels_only_when_the_torrent_has_one) {
  TorrentStatus healthy;
  healthy.info_hash = "ab";
  healthy.name = "n";
  healthy.total_size = 1;
  healthy.progress = 0.5;
  healthy.state = "seeding";
  healthy.ratio = 1.5;
  healthy.paused = true;
  healthy.is_seed = true;
  TorrentStatus failed = healthy;
  failed.error = "Is a directory (n/\"a\".bin)";

  const std::string line = encode_status_snapshot_response(Json(5), {healthy, failed});
  const std::string healthy_bytes =
      R"({"info_hash":"ab","name":"n","total_size":1,"progress":0.5,"download_rate":0,"upload_rate":0,)"
      R"("payload_download_rate":0,"num_peers":0,"num_seeds":0,"eta_seconds":-1,"state":"seeding","ratio":1.5,)"
      R"("paused":true,"total_uploaded":0,"total_wanted_done":0,"total_download":0,"total_payload_download":0,)"
      R"("checking":false,"checking_progress":-1,"is_seed":true)";
  EXPECT_EQ(line, R"({"id":5,"ok":true,"result":[)" + healthy_bytes + "}," + healthy_bytes +
                      R"x(,"error":"Is a directory (n/\"a\".bin)"}]})x" + "\n");
  EXPECT_EQ(to_json(healthy).size(), 20u);
  EXPECT_EQ(to_json(failed).size(), 21u);

  const std::vector<TorrentStatus> both = {healthy, failed};
  const std::string general = encode_wire_record(Json{{"id", 5}, {"ok", true}, {"result", to_json_list(both)}});
  EXPECT_EQ(parse_json(line), parse_json(general));
  for (const std::string& text : {line, general}) {
    const auto decoded = decode_status_snapshot_response(text);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->statuses.size(), 2u);
    EXPECT_EQ(decoded->statuses[0].error, "");
    EXPECT_EQ(decoded->statuses[1].error, failed.error);
    EXPECT_EQ(to_json(decoded->statuses[1]), to_json(failed));
  }
  EXPECT_EQ(status_from_json(to_json(failed)).error, failed.error);
}

}  // namespace
}  // namespace qm
