// Replays the status reader's fuzzing corpus (and what the fuzzer found):
// the fast reader and the general JSON parser agree on every line.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/status_wire_agreement.h"
#include "support/file_bytes.h"

namespace qm {
namespace {

TEST(StatusCorpusTest, fast_reader_and_general_parser_agree_on_every_corpus_line) {
  const std::filesystem::path corpus =
      std::filesystem::path(QUILLMERE_SOURCE_DIR) / "tests" / "fuzz" / "status_corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string line = test::read_bytes(entry.path());
    EXPECT_EQ(fuzz::status_wire_disagreement(line), "") << entry.path().filename();
    ++files;
  }
  EXPECT_GE(files, 2);
}

}  // namespace
}  // namespace qm
