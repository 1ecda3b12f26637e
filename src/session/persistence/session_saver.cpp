#include "session/persistence/session_saver.h"

#include "session/persistence/session_entries.h"
#include "utils/app_log.h"
#include "utils/session_store.h"

#include <exception>
#include <iterator>
#include <string>
#include <unordered_set>

namespace qm {

namespace {

// Equal values of equal types, member order included: an entry frozen for
// the writer is reused only when it would be written exactly the same (JSON
// equality calls 5 and 5.0 equal, yet they are written differently).
bool identical_json(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    const auto& x = a.get_ref<const Json::object_t&>();
    const auto& y = b.get_ref<const Json::object_t&>();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !identical_json(i->second, j->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical_json(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

SessionSaver::SessionSaver(const SessionEntries& entries, SessionStore& store,
                           std::unique_ptr<SessionStoreAsyncWriter> writer)
    : entries_(entries), store_(store), writer_(std::move(writer)) {}

SessionSaver::~SessionSaver() {
  if (writer_ && !writer_closed_) {
    try {
      writer_->close(true, SESSION_FLUSH_TIMEOUT_SEC);
    } catch (...) {
    }
  }
}

void SessionSaver::loaded(bool unreadable) {
  // An unreadable list loads as an empty one; the store keeps the stored
  // value until it has backed it up.
  unreadable_loaded_ = unreadable;
  saved_over_unreadable_ = false;
  frozen_.clear();
}

void SessionSaver::begin_batch() {
  batching_ = true;
  batched_save_ = false;
}

bool SessionSaver::end_batch() {
  const bool asked = batched_save_;
  batching_ = false;
  batched_save_ = false;
  return asked;
}

FrozenSessionEntries SessionSaver::freeze_entries() {
  FrozenSessionEntries frozen;
  frozen.reserve(entries_.size());
  entries_.for_each([&](const std::string& hash, const Json& entry) {
    // Keyed by the entry's address, which stays put while the entry lives;
    // an address taken over by another entry fails the hash check.
    std::weak_ptr<const FrozenSessionEntry>& slot = frozen_[&entry];
    std::shared_ptr<const FrozenSessionEntry> held = slot.lock();
    if (!held || held->info_hash != hash || !identical_json(held->entry, entry)) {
      // Not make_shared: the copy must go with the writer's last reference,
      // not wait for the cache's weak one.
      held.reset(new FrozenSessionEntry{hash, entry});
      slot = held;
    }
    frozen.push_back(std::move(held));
  });
  if (frozen_.size() > frozen.size()) {
    // Forgotten torrents leave their frozen copies behind.
    std::unordered_set<const Json*> live;
    live.reserve(frozen.size());
    entries_.for_each([&](const std::string&, const Json& entry) { live.insert(&entry); });
    for (auto it = frozen_.begin(); it != frozen_.end();) {
      it = live.count(it->first) == 0 ? frozen_.erase(it) : std::next(it);
    }
  }
  return frozen;
}

std::size_t SessionSaver::frozen_copies_held() const {
  std::size_t held = 0;
  for (const auto& [entry, frozen] : frozen_) held += frozen.expired() ? 0 : 1;
  return held;
}

void SessionSaver::schedule() {
  if (batching_) {
    batched_save_ = true;
    return;
  }
  ++saves_scheduled_;
  if (unreadable_loaded_) saved_over_unreadable_ = true;
  FrozenSessionEntries frozen = freeze_entries();
  if (writer_ && !writer_closed_) {
    try {
      if (writer_->enqueue(frozen, store_.active_profile())) return;
    } catch (const std::exception& e) {
      log_line(std::string("Session writer refused the save: ") + e.what());
    }
  }
  save_synchronously(session_document_of(frozen));
}

bool SessionSaver::save_synchronously(const Json& document) {
  ++synchronous_saves_;
  try {
    store_.save(document, false, store_.active_profile());
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("Session save failed: ") + e.what());
    return false;
  }
}

bool SessionSaver::flush(double timeout_sec) {
  if (writer_ && !writer_closed_ && !writer_->flush(timeout_sec)) {
    log_line("Session writer flush timed out; saving directly");
    return save_synchronously(entries_.document());
  }
  // The store refuses to write over an unreadable stored list until it has
  // backed it up, and the writer drops a refused save: the flush tries once
  // more, so that a backup possible by now still lets the list reach the
  // database.
  if (saved_over_unreadable_ && store_.waits_for_backup()) return save_synchronously(entries_.document());
  return true;
}

void SessionSaver::close() {
  if (!writer_ || writer_closed_) {
    writer_closed_ = true;
    return;
  }
  flush(SESSION_FLUSH_TIMEOUT_SEC);
  writer_->close(false, SESSION_FLUSH_TIMEOUT_SEC);
  writer_closed_ = true;
}

}  // namespace qm
