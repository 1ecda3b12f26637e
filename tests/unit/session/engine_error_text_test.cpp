// What the user reads for an engine failure: no trace, and the interface
// language for the messages the engine is known to send.
#include "session/engine_error_text.h"

#include "core/bridge_errors.h"
#include "core/engine_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(EngineErrorTextTest, known_messages_are_translated_and_traces_stay_out) {
  const std::string trace = "\nTraceback: torrent_core.cpp:438 add_torrent_file";
  const struct {
    std::string message;
    const char* language;
    std::string shown;
  } cases[] = {
      {std::string(ENGINE_CANNOT_READ_TORRENT) + "/tmp/a b.torrent" + trace, "en",
       "the .torrent file cannot be read: /tmp/a b.torrent"},
      {std::string(ENGINE_CANNOT_READ_TORRENT) + "/tmp/фильм.torrent" + trace, "ru",
       "не удаётся прочитать .torrent-файл: /tmp/фильм.torrent"},
      {std::string(ENGINE_BLOCKED_UNSAFE_PATHS) + trace, "ru",
       "торрент-файл заблокирован из-за небезопасных путей файлов."},
      {std::string(ENGINE_BLOCKED_LINKS), "en", "the .torrent file was blocked because it contains symbolic or hard links."},
      {std::string(CORE_NOT_RUNNING_TEXT), "en", "the torrent core is not running."},
      // A library message has no translation: its first line as it is.
      {"invalid bencoding" + trace, "ru", "invalid bencoding"},
      {"", "en", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_error_text(c.message, c.language), c.shown) << c.message;
}

}  // namespace
}  // namespace qm
