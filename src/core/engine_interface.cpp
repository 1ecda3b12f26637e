/*
 * Supplies the default restore and torrent-creation operations, built only from the interface's
 * single operations. restore_torrents calls restore_one for each request: it adds the torrent,
 * then settle applies trackers, DHT, hold and limits. Background creation runs synchronously and
 * stores its outcome in last_creation_ for create_torrent_progress.
 */
#include "core/engine_interface.h"

#include <exception>

namespace qm {

namespace {

void settle(EngineInterface& engine, const RestoreRequest& request, RestoreAnswer& answer);

// The add and the settle steps fail separately. An add failure leaves result at its default and
// records the reason; a settle failure marks the already added torrent as refused.
RestoreAnswer restore_one(EngineInterface& engine, const RestoreRequest& request) {
  RestoreAnswer answer;
  try {
    if (request.magnet) {
      AddMagnetOptions options;
      options.save_path = request.save_path;
      options.info_hash_hint = request.info_hash;
      answer.info_hash = engine.add_magnet(request.source, options);
    } else {
      // The size comes from a separate inspection. An unreadable file leaves total_size unchanged,
      // and the add below still runs and reports its own error.
      if (const auto metadata = engine.inspect_torrent_file(request.source)) answer.total_size = metadata->total_size;
      AddTorrentFileOptions options;
      options.save_path = request.save_path;
      options.seed_if_exists = request.seed_if_exists;
      // force_recheck follows seed_if_exists, so a torrent restored as seeding is also rechecked.
      options.force_recheck = request.seed_if_exists;
      options.security_check_enabled = request.security_check_enabled;
      answer.info_hash = engine.add_torrent_file(request.source, options);
    }
  } catch (const std::exception& e) {
    answer.reason = e.what();
    return answer;
  }
  // When the engine returns an empty hash, the hash stored in the request is used, so settle and
  // the caller still have a key.
  if (answer.info_hash.empty()) answer.info_hash = request.info_hash;
  answer.result = RestoreResult::added;
  try {
    settle(engine, request, answer);
  } catch (const std::exception& e) {
    // Added but not settled: reported like a refusal, so the entry is
    // counted as failed and its holds come from the next tick.
    answer.result = RestoreResult::refused;
    answer.reason = e.what();
  }
  return answer;
}

// Trackers, DHT switch, hold and limits of a torrent just added.
void settle(EngineInterface& engine, const RestoreRequest& request, RestoreAnswer& answer) {
  const std::string& hash = answer.info_hash;
  if (!request.trackers.empty()) {
    (void)engine.set_trackers(hash, request.trackers);
    answer.trackers_applied = true;
  }
  if (request.dht_enabled) (void)engine.set_torrent_dht(hash, *request.dht_enabled);
  switch (request.hold) {
    case RestoreHold::stop:
      // Stopping falls back to pausing if stop throws; if the pause also throws, that failure
      // propagates to restore_one.
      try {
        engine.stop_torrent(hash);
      } catch (const std::exception&) {
        engine.pause_torrent(hash);
      }
      break;
    case RestoreHold::pause:
      engine.pause_torrent(hash);
      break;
    case RestoreHold::run:
      engine.resume_torrent(hash);
      break;
  }
  if (request.has_limits) engine.set_torrent_limits(hash, request.dl_kb, request.ul_kb);
}

}  // namespace

std::vector<RestoreAnswer> EngineInterface::restore_torrents(const std::vector<RestoreRequest>& requests) {
  std::vector<RestoreAnswer> answers;
  answers.reserve(requests.size());
  for (const RestoreRequest& request : requests) answers.push_back(restore_one(*this, request));
  return answers;
}

std::int64_t EngineInterface::begin_create_torrent(const CreateTorrentOptions& options) {
  TorrentCreationProgress outcome;
  // Job numbers count up from the previous outcome's job, e.g. 3 after 2, and only the latest
  // outcome is kept.
  outcome.job = last_creation_.job + 1;
  try {
    outcome.output_path = create_torrent(options);
    outcome.state = CreationState::done;
  } catch (const std::exception& e) {
    outcome.state = CreationState::failed;
    outcome.error = e.what();
  }
  last_creation_ = outcome;
  return outcome.job;
}

TorrentCreationProgress EngineInterface::create_torrent_progress(std::int64_t job) {
  // A job of 0, and any number other than the latest, gives a record holding only that job number.
  if (job != 0 && job == last_creation_.job) return last_creation_;
  TorrentCreationProgress unknown;
  unknown.job = job;
  return unknown;
}

// Creation has already finished inside begin_create_torrent, so there is nothing left to cancel.
void EngineInterface::cancel_create_torrent(std::int64_t /*job*/) {}

}  // namespace qm
