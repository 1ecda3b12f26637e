#pragma once
// The rules of making a torrent that need no window: the list fields, the
// comment, the piece-size choices, the output path's form and checks, the
// seeding folder and the user's message for a failure.
#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

inline constexpr int MAX_RECENT_SOURCES = 10;

struct PieceChoice {
  const char* key;  // catalog key of its label
  std::int64_t bytes;  // 0: the engine library chooses
};

// In the order the dialog offers them; the first is the automatic size.
[[nodiscard]] std::span<const PieceChoice> piece_choices();
// 0, or a power of two from 16 KiB to 16 MiB.
[[nodiscard]] bool is_valid_piece_size(std::int64_t bytes);

// Trackers and web seeds: commas count as line breaks; lines are trimmed,
// empty ones dropped, duplicates removed ignoring letter case (first kept).
[[nodiscard]] std::vector<std::string> parse_url_list(std::string_view text);

// The description, then "Site: …", "RSS: …", "Related: …" for filled
// lines, joined by line breaks and trimmed.
[[nodiscard]] std::string compose_comment(std::string_view description, std::string_view site,
                                          std::string_view rss, std::string_view related);

// A non-empty path that does not end in ".torrent" (any case) gets it appended.
[[nodiscard]] std::string normalize_output_path(std::string_view text);

// Whether a file can be made in `folder`: the folder is created if needed,
// a dot-named temporary file with two bytes is written and deleted.
[[nodiscard]] bool is_folder_writable(const std::string& folder);

// A file counts (empty or not); a folder needs a regular file somewhere
// below it; links are not followed.
[[nodiscard]] bool source_has_files(const std::string& source);

// Whether `output` is the source itself or lies inside the source folder.
[[nodiscard]] bool output_inside_source(const std::string& source, const std::string& output);

// The folder the new torrent is seeded from: the folder of a file, the
// parent of a folder (surrounding quotes stripped, made absolute),
// normalised as a save path; the configuration's save path without a source.
[[nodiscard]] std::string seed_save_path_for_source(const std::string& source, const Json& config);

// The user's message for a failed creation, in the interface language:
// permission problems and an empty source get their catalog texts, a
// changed source and an output inside the source theirs; other texts are
// cut before "traceback" (dialog_error when nothing is left).
[[nodiscard]] std::string creation_failure_message(const std::string& raw, const std::string& output_path,
                                                   const std::string& language);

}  // namespace qm
