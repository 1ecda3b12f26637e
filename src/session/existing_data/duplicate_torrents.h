#pragma once
// A torrent that is already in the list is never added twice: the add paths
// ask here first, and the user may merge the new file's or link's trackers
// into the torrent that is there. A second arrival of the same torrent while
// the question is open, or just after, ends silently.
#include "core/records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class EngineSource;
class SessionPersistence;
struct ListRuntimeState;

inline constexpr double DUPLICATE_PROMPT_DEBOUNCE_SEC = 1.5;

// What an add knows of the torrent before adding it.
struct DuplicateCandidate {
  std::string info_hash;
  std::vector<std::string> trackers;
};
[[nodiscard]] DuplicateCandidate duplicate_candidate_of(const TorrentInspection& metadata);
// The link's info hash (hex or base32) and its `tr` parameters, decoded.
[[nodiscard]] DuplicateCandidate duplicate_candidate_of_magnet(const std::string& magnet);

// The window's side of the merge: bringing itself forward, asking, telling.
class DuplicatePrompt {
 public:
  virtual ~DuplicatePrompt() = default;
  // Restores, raises and activates the main window.
  virtual void bring_to_front() = 0;
  // duplicate_title / duplicate_text with duplicate_add_existing (default)
  // and dialog_cancel; true for the merge button.
  virtual bool ask_merge() = 0;
  // An information box: duplicate_title with the text of `key` and `args`.
  virtual void inform(const std::string& key, const std::vector<std::pair<std::string, std::string>>& args) = 0;
  // A warning box (dialog_error) with the failure's text.
  virtual void warn(const std::string& text) = 0;
  // The torrent's trackers changed: cached tracker views are dropped, and
  // the trackers tab refreshes when it shows this torrent.
  virtual void trackers_changed(const std::string& info_hash) = 0;

 protected:
  DuplicatePrompt() = default;
  DuplicatePrompt(const DuplicatePrompt&) = default;
  DuplicatePrompt& operator=(const DuplicatePrompt&) = default;
};

class DuplicateTorrents final {
 public:
  // Every reference must outlive this object; `clock` gives seconds
  // (empty: the steady clock).
  DuplicateTorrents(ListRuntimeState& runtime, const EngineSource& engines, SessionPersistence& session,
                    DuplicatePrompt& prompt, std::function<double()> clock = {});

  // Known by a row of the list (the last snapshot), a session entry or the
  // engine's handles; compared trimmed and lower-cased.
  [[nodiscard]] bool torrent_exists_locally(const std::string& info_hash) const;
  // True when the caller must not add the torrent (it is in the list: merged,
  // declined, or a repeat of an open or just-closed question).
  bool handle_duplicate_torrent(const DuplicateCandidate& candidate);
  [[nodiscard]] std::optional<double> last_resume_flush() const { return last_resume_flush_; }

 private:
  [[nodiscard]] double now() const;
  void merge(const std::string& info_hash, const std::vector<std::string>& trackers);

  ListRuntimeState& runtime_;
  const EngineSource& engines_;
  SessionPersistence& session_;
  DuplicatePrompt& prompt_;
  std::function<double()> clock_;
  bool prompt_open_ = false;
  std::string last_prompt_hash_;
  double last_prompt_at_ = 0.0;
  std::optional<double> last_resume_flush_;
};

}  // namespace qm
