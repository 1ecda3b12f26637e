/*
 * Checks the start-up port policy against a table of loaded configuration documents and three
 * single cases. Each table row is parsed and passed to apply_startup_port_policy with a draw
 * callback that fails the test if called. The rewritten listen_interfaces text and the
 * network.incoming_port section are then compared with the row. The random_startup cases check
 * that a port is drawn from the given range on each run while the stored value stays, and that a
 * throwing draw or a non-object document leaves the input unchanged.
 */
#include "app/port_policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "utils/json.h"

namespace qm {
namespace {

// One table row; the three strings after name are parsed or compared exactly as written, and name
// only labels a failing expectation.
struct PortCase {
  const char* name;
  const char* config;            // the loaded document
  const char* listen_expected;   // listen_interfaces afterwards
  const char* section_expected;  // network.incoming_port afterwards
};

const PortCase kCases[] = {
    {"manual value is used",
     R"({"network":{"incoming_port":{"mode":"manual","value":51000}},"listen_interfaces":"0.0.0.0:6881"})",
     "0.0.0.0:51000,[::]:51000", R"({"mode":"manual","value":51000})"},
    {"value below range takes the listen port",
     R"({"network":{"incoming_port":{"mode":"manual","value":80}},"listen_interfaces":"0.0.0.0:51413"})",
     "0.0.0.0:51413,[::]:51413", R"({"mode":"manual","value":51413})"},
    {"value below range and empty listen interfaces give 6881",
     R"({"network":{"incoming_port":{"mode":"manual","value":80}},"listen_interfaces":""})",
     "0.0.0.0:6881,[::]:6881", R"({"mode":"manual","value":6881})"},
    {"listen port out of range gives 6881",
     R"({"network":{"incoming_port":{"value":0}},"listen_interfaces":"0.0.0.0:80"})",
     "0.0.0.0:6881,[::]:6881", R"({"mode":"manual","value":6881})"},
    {"last colon followed by digits wins",
     R"({"network":{"incoming_port":{"value":70000}},"listen_interfaces":"0.0.0.0:40000,[::]:41000"})",
     "0.0.0.0:41000,[::]:41000", R"({"mode":"manual","value":41000})"},
    {"bare IPv6 brackets are skipped",
     R"({"network":{"incoming_port":{"value":1}},"listen_interfaces":"0.0.0.0:42000,[::]"})",
     "0.0.0.0:42000,[::]:42000", R"({"mode":"manual","value":42000})"},
    {"unknown mode is stored as manual", R"({"network":{"incoming_port":{"mode":"auto","value":50000}}})",
     "0.0.0.0:50000,[::]:50000", R"({"mode":"manual","value":50000})"},
    {"mode is trimmed and lower-cased",
     R"({"network":{"incoming_port":{"mode":"  GENERATE ","value":50001}}})", "0.0.0.0:50001,[::]:50001",
     R"({"mode":"generate","value":50001})"},
    {"numeric text is read", R"({"network":{"incoming_port":{"mode":"manual","value":" 50002 "}}})",
     "0.0.0.0:50002,[::]:50002", R"({"mode":"manual","value":50002})"},
    {"fraction is cut", R"({"network":{"incoming_port":{"value":50003.9}}})", "0.0.0.0:50003,[::]:50003",
     R"({"mode":"manual","value":50003})"},
    {"unreadable value counts as 0",
     R"({"network":{"incoming_port":{"value":"abc"}},"listen_interfaces":"0.0.0.0:50004"})",
     "0.0.0.0:50004,[::]:50004", R"({"mode":"manual","value":50004})"},
    {"section that is not an object counts as empty",
     R"({"network":{"incoming_port":"x"},"listen_interfaces":"0.0.0.0:50005"})", "0.0.0.0:50005,[::]:50005",
     R"({"mode":"manual","value":50005})"},
    {"missing network section", R"({"listen_interfaces":"0.0.0.0:50006"})", "0.0.0.0:50006,[::]:50006",
     R"({"mode":"manual","value":50006})"},
    {"extra keys in the section are dropped",
     R"({"network":{"incoming_port":{"mode":"manual","value":50007,"last":1}}})", "0.0.0.0:50007,[::]:50007",
     R"({"mode":"manual","value":50007})"},
};

class PortPolicyTable : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortPolicyTable, rewrites_listen_interfaces_and_normalises_the_section) {
  const PortCase& c = GetParam();
  Json config = parse_json(c.config);
  // A row with broken JSON would test the parser's discarded value rather than the policy.
  ASSERT_FALSE(config.is_discarded());
  // No row uses random_startup, so the draw must stay unused; a call marks the failure and returns
  // 0 so the policy still receives an int.
  apply_startup_port_policy(config, [](int, int) -> int {
    ADD_FAILURE() << "no random port outside random_startup";
    return 0;
  });
  EXPECT_EQ(config["listen_interfaces"], c.listen_expected) << c.name;
  // Comparing compact text also checks key order and number form, so 50003.9 has to come back as
  // the integer 50003.
  EXPECT_EQ(dump_compact(config["network"]["incoming_port"]), c.section_expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PortPolicyTable, ::testing::ValuesIn(kCases));

// Runs the variant without an injected draw twenty times, each time on a fresh parse of the same
// text.
TEST(PortPolicyTest, random_startup_draws_a_fresh_port_and_keeps_the_stored_value) {
  const std::string loaded =
      R"({"network":{"incoming_port":{"mode":"random_startup","value":51413}},"listen_interfaces":"0.0.0.0:51413"})";
  std::set<std::string> seen;
  for (int run = 0; run < 20; ++run) {
    Json config = parse_json(loaded);
    _apply_startup_port_policy(config);
    const std::string interfaces = config["listen_interfaces"].get<std::string>();
    // Reads the port back from the rewritten text so that both its range and the exact two-entry
    // format can be checked.
    const int port = listen_port_from_interfaces(interfaces);
    EXPECT_GE(port, RANDOM_STARTUP_PORT_MIN);
    EXPECT_LE(port, RANDOM_STARTUP_PORT_MAX);
    EXPECT_EQ(interfaces, "0.0.0.0:" + std::to_string(port) + ",[::]:" + std::to_string(port));
    // The mode stays random_startup and the stored 51413 is not overwritten; only
    // listen_interfaces carries the drawn port.
    EXPECT_EQ(dump_compact(config["network"]["incoming_port"]), R"({"mode":"random_startup","value":51413})");
    seen.insert(interfaces);
  }
  // Twenty draws from 55536 ports are practically never all the same.
  EXPECT_GT(seen.size(), 1u);
}

// The fake draw records the bounds it is given and returns the upper one, so the test sees both
// the range (10000 to 65535) and that the returned value lands in listen_interfaces.
TEST(PortPolicyTest, random_port_is_drawn_from_the_documented_range) {
  Json config = parse_json(R"({"network":{"incoming_port":{"mode":"random_startup","value":6881}}})");
  int low = 0;
  int high = 0;
  apply_startup_port_policy(config, [&](int lo, int hi) {
    low = lo;
    high = hi;
    return hi;
  });
  EXPECT_EQ(low, 10000);
  EXPECT_EQ(high, 65535);
  EXPECT_EQ(config["listen_interfaces"], "0.0.0.0:65535,[::]:65535");
}

// A throwing draw must not leave a half-rewritten document, so the whole document is compared with
// a fresh parse of the same text.
TEST(PortPolicyTest, failure_leaves_the_document_as_loaded) {
  const std::string loaded =
      R"({"network":{"incoming_port":{"mode":"random_startup","value":50000}},"listen_interfaces":"0.0.0.0:50000"})";
  Json config = parse_json(loaded);
  apply_startup_port_policy(config, [](int, int) -> int { throw std::runtime_error("no entropy"); });
  EXPECT_EQ(dump_compact(config), dump_compact(parse_json(loaded)));

  // An array is not an object, so there is no network section to read and the document must stay
  // an empty array.
  Json not_object = Json::array();
  _apply_startup_port_policy(not_object);
  EXPECT_EQ(not_object, Json::array());
}

}  // namespace
}  // namespace qm
