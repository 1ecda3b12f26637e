// Environment switches: one reader and one rule, and the README lists only
// variables the program reads.
#include "support/scoped_env.h"
#include "utils/app_log.h"
#include "utils/service_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qm {
namespace {

// The rows contrast two rules. For the strict switches only the exact text 1 turns a switch on, so
// " 1", "yes" and "true" stay off. The tracker switch also takes trimmed, case-folded words such
// as " Yes ", "ENABLED" and "on", but not "y".
TEST(EnvironmentSwitchesTest, a_switch_is_on_at_1_and_the_tracker_switch_also_at_the_tolerant_words) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    bool on;
  } rows[] = {
      {"QUILLMERE_LOG", "1", true},
      {"QUILLMERE_LOG", "yes", false},
      {"QUILLMERE_LOG", "true", false},
      {"QUILLMERE_LOG", " 1", false},
      {"QUILLMERE_LOG", std::nullopt, false},
      {"QUILLMERE_CACHE_RESET_CLEAR_PEERS", "on", false},
      {"QUILLMERE_TRACKER_DIAG", "1", true},
      {"QUILLMERE_TRACKER_DIAG", " Yes ", true},
      {"QUILLMERE_TRACKER_DIAG", "ENABLED", true},
      {"QUILLMERE_TRACKER_DIAG", "enable", true},
      {"QUILLMERE_TRACKER_DIAG", "on", true},
      {"QUILLMERE_TRACKER_DIAG", "true", true},
      {"QUILLMERE_TRACKER_DIAG", "y", false},
      {"QUILLMERE_TRACKER_DIAG", "0", false},
      {"QUILLMERE_TRACKER_DIAG", "", false},
      {"QUILLMERE_TRACKER_DIAG", std::nullopt, false},
  };
  for (const auto& row : rows) {
    // Each row sets its variable for one iteration only; a nullopt value stands for an unset
    // variable, as the failure message shows.
    const test::ScopedEnv variable{row.name, row.value};
    EXPECT_EQ(env_switch_on(row.name), row.on) << row.name << "=" << row.value.value_or("(unset)");
  }

  // The diagnostic switches follow the same rule.
  const test::ScopedEnv diag{"QUILLMERE_DIAG", "yes"};
  // The other diagnostic variables are cleared, so diag_enabled depends only on the tracker
  // switch; the general switch set to "yes" is not exactly 1 and leaves it off.
  const test::ScopedEnv path_trace{"QUILLMERE_PATH_TRACE", std::nullopt};
  const test::ScopedEnv create_diag{"QUILLMERE_CREATE_DIAG", std::nullopt};
  const test::ScopedEnv seed_diag{"QUILLMERE_SEED_DIAG", std::nullopt};
  {
    const test::ScopedEnv tracker{"QUILLMERE_TRACKER_DIAG", std::nullopt};
    EXPECT_FALSE(diag_enabled());
  }
  // The tolerant word "on" in the tracker switch alone turns diagnostics on.
  const test::ScopedEnv tracker{"QUILLMERE_TRACKER_DIAG", "on"};
  EXPECT_TRUE(diag_enabled());
}

TEST(EnvironmentSwitchesTest, the_readme_lists_only_variables_the_program_reads) {
  // The source directory comes from a compile definition, so the check reads the README in the
  // source tree.
  std::ifstream in(std::filesystem::path(QUILLMERE_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::size_t section = readme.find("## Environment switches");
  ASSERT_NE(section, std::string::npos);
  // Takes the text from the heading to the next level-two heading. If none follows, find returns
  // npos, the length wraps to a huge value, and substr takes the rest of the file.
  const std::string switches = readme.substr(section, readme.find("\n## ", section + 1) - section);

  // This variable is not in the switch table, so it is added separately.
  std::set<std::string> read_by_the_program = {std::string(SERVICE_BASE_ENV)};
  for (const EnvironmentSwitch& entry : ENVIRONMENT_SWITCHES) read_by_the_program.emplace(entry.name);
  const std::regex name("QUILLMERE_[A-Z_]+");
  std::vector<std::string> listed;
  for (auto it = std::sregex_iterator(switches.begin(), switches.end(), name); it != std::sregex_iterator(); ++it) {
    listed.push_back(it->str());
  }
  // With no names matched, the loop below would pass without checking anything, so at least one
  // listed name is required.
  ASSERT_FALSE(listed.empty());
  for (const std::string& variable : listed) EXPECT_TRUE(read_by_the_program.count(variable)) << variable;
}

}  // namespace
}  // namespace qm
