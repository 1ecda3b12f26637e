// Every text a user reads comes from the message catalog: no Russian text
// stands in the program's code outside the catalog's own files (the
// catalog's tables and its formatting helpers for sizes, rates and times).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qm {
namespace {

namespace fs = std::filesystem;

bool catalog_file(const fs::path& relative) {
  const std::string name = relative.generic_string();
  return name.rfind("src/utils/catalog", 0) == 0 || name == "src/utils/format.cpp" || name == "src/utils/format.h";
}

// A UTF-8 Cyrillic letter: a lead byte of 0xD0 or 0xD1.
bool has_cyrillic(std::string_view text) {
  return text.find('\xD0') != std::string_view::npos || text.find('\xD1') != std::string_view::npos;
}

// The string literals of one line, comments left out.
std::vector<std::string> literals_of(const std::string& line) {
  std::vector<std::string> found;
  const std::size_t comment = line.find("//");
  const std::string code = line.substr(0, comment);
  for (std::size_t start = code.find('"'); start != std::string::npos; start = code.find('"', start + 1)) {
    std::size_t end = start + 1;
    while (end < code.size() && code[end] != '"') end += code[end] == '\\' ? 2 : 1;
    found.push_back(code.substr(start + 1, end - start - 1));
    start = end;
  }
  return found;
}

TEST(CatalogTextsTest, no_russian_literal_outside_the_catalog) {
  const fs::path root(QUILLMERE_SOURCE_DIR);
  std::vector<std::string> offenders;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "src")) {
    const fs::path path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    const fs::path relative = fs::relative(path, root);
    if (catalog_file(relative)) continue;
    std::ifstream in(path);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      for (const std::string& literal : literals_of(line)) {
        if (has_cyrillic(literal)) offenders.push_back(relative.generic_string() + ":" + std::to_string(number));
      }
    }
  }
  EXPECT_TRUE(offenders.empty()) << [&] {
    std::ostringstream text;
    for (const std::string& place : offenders) text << place << '\n';
    return text.str();
  }();
}

}  // namespace
}  // namespace qm
