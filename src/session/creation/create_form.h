#pragma once
// What the create dialog shows and checks, without the dialog: the recent
// sources, the suggested output path and its automatic mode, the checks
// before creating and the options handed to the engine, and remembering the
// sources afterwards.
#include "core/records.h"
#include "utils/json.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The two public trackers the trackers editor starts with.
[[nodiscard]] const std::vector<std::string>& default_trackers();

// Everything the dialog collects, as typed.
struct CreateFormValues {
  std::string source;
  std::string output;  // the output field
  std::string trackers;
  std::string web_seeds;
  std::string description;
  std::string site;
  std::string rss;
  std::string related;
  bool start_after = true;
  bool private_torrent = false;
  bool save_file_order = false;
  bool create_with_encryption = false;
  std::int64_t piece_size = 0;
};

class CreateTorrentForm final {
 public:
  // `config` is read when needed; it must outlive the form.
  explicit CreateTorrentForm(const Json& config);

  // `ui.create_recent_sources`, trimmed, duplicates dropped, at most 10.
  [[nodiscard]] std::vector<std::string> recent_sources() const;
  // `ui.create_last_source_path`, else the first recent source.
  [[nodiscard]] std::string initial_source() const;
  // The normalised `ui.create_last_output_path`.
  [[nodiscard]] std::string initial_output() const;

  // For a file its name without extension, for a folder its name ("share"
  // without one), as "{name}.torrent" in the remembered output folder, else
  // beside the source, else (no folder or not writable) in the fallback folder.
  [[nodiscard]] std::string suggest_output_path(const std::string& source) const;
  // `save_path` expanded, else Documents/Quillmere.
  [[nodiscard]] std::string fallback_folder() const;

  // Automatic mode: on at the start; a change of the source gives the new
  // output text while it is on. Typing an output or choosing one turns it off.
  [[nodiscard]] std::optional<std::string> source_changed(const std::string& source) const;
  void output_chosen_by_user() { automatic_ = false; }
  [[nodiscard]] bool automatic_output() const { return automatic_; }

  // The normalised output field, else the normalised suggestion.
  [[nodiscard]] std::string output_path(const CreateFormValues& values) const;

  // The checks before creating, in order; the message (interface language)
  // of the first that fails. On success `values.output` is the final path.
  [[nodiscard]] std::optional<std::string> accept(CreateFormValues& values) const;

  // The engine's arguments for accepted values.
  [[nodiscard]] static CreateTorrentOptions options(const CreateFormValues& values);

  // After a successful creation: the source to the front of the recent
  // list (at most 10), the last source, output and output folder. True
  // when the configuration changed.
  static bool save_recent_sources(Json& config, const std::string& source, const std::string& output);

 private:
  [[nodiscard]] std::string language() const;

  const Json& config_;
  bool automatic_ = true;
};

}  // namespace qm
