/*
 * Maps engine failure messages onto catalog texts in the interface language. Both functions
 * compare the message against fixed engine texts and fall back to the engine's own wording when
 * nothing matches.
 */
#include "session/engine_error_text.h"

#include "core/bridge_errors.h"
#include "core/engine_messages.h"
#include "utils/i18n.h"

#include <string_view>

namespace qm {

std::string engine_error_text(const std::string& message, const std::string& language) {
  // With no line break, find gives npos and substr keeps the whole message.
  const std::string line = message.substr(0, message.find('\n'));
  const std::string_view cannot_read = ENGINE_CANNOT_READ_TORRENT;
  // A prefix match, so what follows the prefix is passed on as the path; the other known texts
  // must equal the line exactly.
  if (line.rfind(cannot_read, 0) == 0) {
    return t_in(language, "engine_error_cannot_read", {{"path", line.substr(cannot_read.size())}});
  }
  if (line == ENGINE_BLOCKED_UNSAFE_PATHS) return t_in(language, "engine_error_unsafe_paths");
  if (line == ENGINE_BLOCKED_LINKS) return t_in(language, "engine_error_links");
  if (line == CORE_NOT_RUNNING_TEXT) return t_in(language, "engine_error_not_running");
  return line;
}

std::string torrent_error_reason(const std::string& error, const std::string& language) {
  struct Known {
    std::string_view engine_text;
    const char* key;
  };
  static constexpr Known KNOWN[] = {{ENGINE_STORAGE_DISK_FULL, "storage_error_disk_full"},
                                    {ENGINE_STORAGE_READ_ONLY, "storage_error_read_only"},
                                    {ENGINE_STORAGE_NO_PERMISSION, "storage_error_no_permission"},
                                    {ENGINE_STORAGE_FILE_MISSING, "storage_error_file_missing"}};
  // The first matching prefix wins; the translated text is followed by the rest of the engine's
  // text, such as the file it concerns.
  for (const Known& known : KNOWN) {
    if (error.rfind(known.engine_text, 0) == 0) {
      return t_in(language, known.key) + error.substr(known.engine_text.size());
    }
  }
  return error;
}

}  // namespace qm
