#include "utils/session_store_writer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "platform/free_memory.h"
#include "utils/session_store.h"

namespace qm {

namespace {

struct Payload {
  std::string profile;
  Json entries;
  std::optional<FrozenSessionEntries> frozen;  // when set, stands for `entries`
};

std::chrono::steady_clock::duration seconds(double value) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(value));
}

}  // namespace

// Everything the thread touches lives here, so a thread abandoned by close()
// never reaches into a destroyed writer.
struct SessionStoreAsyncWriter::Shared {
  SaveFunction save;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Payload> pending;
  bool writing = false;
  bool stopped = false;
  bool finished = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return pending.has_value() || stopped; });
      if (!pending) break;
      std::optional<Payload> payload = std::move(pending);
      pending.reset();
      writing = true;
      lock.unlock();
      try {
        if (payload->frozen) payload->entries = session_document_of(*payload->frozen);
        save(payload->entries, payload->profile);
      } catch (...) {
        // A failed write leaves the previous document; the next payload retries.
      }
      // Gone before the writer reports idle: once a flush returns, the
      // written entries hold no memory.
      payload.reset();
      // The document and its text were the largest blocks of the write; the
      // freed pages go back here, off the window's thread.
      return_free_memory_to_system();
      lock.lock();
      writing = false;
      changed.notify_all();
    }
    finished = true;
    changed.notify_all();
  }
};

Json session_document_of(const FrozenSessionEntries& entries) {
  Json document = Json::object();
  // Appending to the member list directly: the object's own insertion looks
  // every key up in the list, which costs quadratic time over a large map.
  auto& members = static_cast<Json::object_t::Container&>(document.get_ref<Json::object_t&>());
  members.reserve(entries.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(entries.size());
  for (const auto& frozen : entries) {
    if (!frozen || !seen.insert(frozen->info_hash).second) continue;
    members.emplace_back(frozen->info_hash, frozen->entry);
  }
  return document;
}

SessionStoreAsyncWriter::SessionStoreAsyncWriter(SessionStore& store)
    : SessionStoreAsyncWriter(store, [copy = store](const Json& entries, const std::string& profile) {
        copy.save(entries, false, profile);
      }) {}

SessionStoreAsyncWriter::SessionStoreAsyncWriter(SessionStore& store, SaveFunction save)
    : store_(store), shared_(std::make_shared<Shared>()) {
  shared_->save = std::move(save);
  std::thread thread([shared = shared_] {
    pthread_setname_np(pthread_self(), "SessionStoreWri");  // the kernel keeps 15 characters
    shared->run();
  });
  thread.detach();
}

SessionStoreAsyncWriter::~SessionStoreAsyncWriter() { close(true, 4.0); }

bool SessionStoreAsyncWriter::enqueue(const Json& entries, const std::optional<std::string>& profile) {
  const std::string key = profile ? SessionStore::normalize_profile_key(*profile) : store_.active_profile();
  Json copy = entries.is_object() ? entries : Json::object();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return false;
    shared_->pending = Payload{key, std::move(copy), std::nullopt};
  }
  shared_->changed.notify_all();
  return true;
}

bool SessionStoreAsyncWriter::enqueue(FrozenSessionEntries entries, const std::optional<std::string>& profile) {
  const std::string key = profile ? SessionStore::normalize_profile_key(*profile) : store_.active_profile();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopped) return false;
    shared_->pending = Payload{key, Json(), std::move(entries)};
  }
  shared_->changed.notify_all();
  return true;
}

bool SessionStoreAsyncWriter::flush(double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(std::max(0.1, timeout_seconds));
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_until(
             lock, deadline,
             [&] { return (!shared_->pending.has_value() && !shared_->writing) || shared_->finished; }) &&
         !shared_->pending.has_value() && !shared_->writing;
}

void SessionStoreAsyncWriter::close(bool flush_first, double timeout_seconds) {
  if (flush_first) (void)flush(timeout_seconds);
  const auto deadline = std::chrono::steady_clock::now() + seconds(std::max(0.2, timeout_seconds));
  std::unique_lock lock(shared_->mutex);
  shared_->stopped = true;
  shared_->changed.notify_all();
  shared_->changed.wait_until(lock, deadline, [&] { return shared_->finished; });
}

}  // namespace qm
