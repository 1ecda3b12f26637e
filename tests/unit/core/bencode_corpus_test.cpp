// Replays the fuzzing corpus through the bencode reader and the metadata
// security checks: every file ends in a value or a clean failure.
#include "core/engine/bencode_reader.h"
#include "core/engine/metadata_security.h"
#include "support/torrent_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::engine {
namespace {

TEST(BencodeCorpusTest, every_corpus_file_is_handled_without_crashing) {
  const std::filesystem::path corpus = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  int files = 0;
  int blocked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = test::read_bytes(entry.path());
    (void)decode_bencode(bytes);
    SecurityFlags flags;
    collect_torrent_bytes_security_flags(bytes, flags);
    remove_duplicate_flags(flags);
    if (blocking_error(flags)) ++blocked;
    ++files;
  }
  EXPECT_GE(files, 10);
  // The hostile samples (dot-dot, slash, drive letter, links) are all caught.
  EXPECT_EQ(blocked, 5);
}

}  // namespace
}  // namespace qm::engine
