/*
 * Decides whether an add is a duplicate and runs the tracker merge. torrent_exists_locally looks
 * in the list's runtime state and in the engine's handles. handle_duplicate_torrent asks through
 * the DuplicatePrompt. merge then appends the trackers in the engine, persists them and flushes
 * resume data. The open flag and the last hash and time asked carry over between calls, and they
 * are what suppress repeated questions.
 */
#include "session/existing_data/duplicate_torrents.h"

#include "core/engine/info_hash.h"
#include "session/engine_source.h"
#include "session/list_runtime_state.h"
#include "session/persistence/session_persistence.h"
#include "utils/app_log.h"
#include "utils/text.h"

#include <QUrlQuery>

#include <chrono>
#include <set>

namespace qm {

namespace {

// Every hash comparison goes through this key, so hashes that differ only in surrounding blanks or
// in case still match.
std::string hash_key(const std::string& info_hash) { return to_lower_ascii(trim(info_hash)); }

// Trimmed, blanks dropped, unique without regard to case, first kept.
std::vector<std::string> offered_trackers(const std::vector<std::string>& trackers) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& tracker : trackers) {
    std::string url = trim(tracker);
    // The seen test folds case through QString, but the trimmed URL is kept as written.
    if (url.empty() || !seen.insert(u8(qs(url).toLower())).second) continue;
    out.push_back(std::move(url));
  }
  return out;
}

// Clears the open flag on every way out after the question was asked.
class PromptOpen {
 public:
  // The flag is set on construction and cleared by the destructor, which covers every return and
  // any exception.
  explicit PromptOpen(bool& flag) : flag_(flag) { flag_ = true; }
  ~PromptOpen() { flag_ = false; }
  PromptOpen(const PromptOpen&) = delete;
  PromptOpen& operator=(const PromptOpen&) = delete;

 private:
  bool& flag_;
};

}  // namespace

DuplicateCandidate duplicate_candidate_of(const TorrentInspection& metadata) {
  return {hash_key(metadata.info_hash), metadata.trackers};
}

DuplicateCandidate duplicate_candidate_of_magnet(const std::string& magnet) {
  DuplicateCandidate out;
  // The hash comes from the engine's parser. Trackers are read from the text after the first '?',
  // with keys matched without regard to case, so a link with no query yields only the hash.
  out.info_hash = engine::extract_info_hash_from_magnet(trim(magnet));
  const std::string text = trim(magnet);
  const auto question = text.find('?');
  if (question == std::string::npos) return out;
  const QUrlQuery query(qs(text.substr(question + 1)));
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key.compare(QStringLiteral("tr"), Qt::CaseInsensitive) == 0) out.trackers.push_back(u8(value));
  }
  return out;
}

DuplicateTorrents::DuplicateTorrents(ListRuntimeState& runtime, const EngineSource& engines,
                                     SessionPersistence& session, DuplicatePrompt& prompt,
                                     std::function<double()> clock)
    : runtime_(runtime), engines_(engines), session_(session), prompt_(prompt), clock_(std::move(clock)) {}

double DuplicateTorrents::now() const {
  // A given clock (for example in tests) replaces the steady clock. Only differences between two
  // values of it are used.
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool DuplicateTorrents::torrent_exists_locally(const std::string& info_hash) const {
  const std::string key = hash_key(info_hash);
  if (key.empty()) return false;
  const auto known_in = [&key](const auto& map) {
    for (const auto& [hash, value] : map) {
      if (hash_key(std::string(hash)) == key) return true;
    }
    return false;
  };
  // Exact key lookups come first. The scans below catch maps whose keys are stored in another case
  // or with blanks.
  if (runtime_._status_by_hash.contains(key) || runtime_._session_entries.count(key) != 0) return true;
  if (known_in(runtime_._status_by_hash) || known_in(runtime_._session_entries)) return true;
  try {
    // If the engine cannot list its handles, the failure is logged and the hash counts as unknown,
    // so the add goes ahead.
    for (const std::string& hash : engines_.engine().handles()) {
      if (hash_key(hash) == key) return true;
    }
  } catch (const std::exception& e) {
    log_line(std::string("Duplicate check: engine handles unavailable: ") + e.what());
  }
  return false;
}

bool DuplicateTorrents::handle_duplicate_torrent(const DuplicateCandidate& candidate) {
  // While the question is open, every arrival is refused without checking its hash.
  if (prompt_open_) return true;
  const std::string hash = hash_key(candidate.info_hash);
  if (hash.empty() || !torrent_exists_locally(hash)) return false;
  const double at = now();
  // The same hash within DUPLICATE_PROMPT_DEBOUNCE_SEC of the last question is refused silently.
  // For example, if the question was asked at 10.0, a repeat at 11.2 is dropped and one at 11.6 is
  // asked again.
  if (hash == last_prompt_hash_ && at - last_prompt_at_ < DUPLICATE_PROMPT_DEBOUNCE_SEC) return true;

  prompt_.bring_to_front();
  const std::vector<std::string> trackers = offered_trackers(candidate.trackers);
  // The flag and the time are set before the question runs, so arrivals during it are refused.
  PromptOpen open(prompt_open_);
  last_prompt_hash_ = hash;
  last_prompt_at_ = at;
  // Declining still refuses the add, because the torrent is already in the list.
  if (!prompt_.ask_merge()) return true;
  if (trackers.empty()) {
    prompt_.inform("duplicate_no_trackers", {});
    return true;
  }
  try {
    merge(hash, trackers);
  } catch (const std::exception& e) {
    log_line("Duplicate merge failed for " + hash + ": " + e.what());
    prompt_.warn(e.what());
    return true;
  }
  // The count is of the trackers offered, not of the trackers the engine newly took.
  prompt_.inform("duplicate_trackers_added", {{"count", std::to_string(trackers.size())}});
  return true;
}

void DuplicateTorrents::merge(const std::string& info_hash, const std::vector<std::string>& trackers) {
  EngineInterface& engine = engines_.engine();
  const std::vector<TrackerRecord> merged = engine.append_trackers(info_hash, trackers);
  prompt_.trackers_changed(info_hash);
  Json list = Json::array();
  for (const TrackerRecord& record : merged) {
    // append_trackers returns the resulting list, and raw URLs are preferred where present. An
    // empty result leaves the stored trackers as they were.
    list.push_back(!record.raw_url.empty() ? record.raw_url : record.url);
  }
  if (!list.empty()) session_._persist_session_trackers(info_hash, list);
  // Resume data of every torrent is saved, and the time is kept for last_resume_flush.
  engine.save_resume_data_all();
  last_resume_flush_ = now();
}

}  // namespace qm
