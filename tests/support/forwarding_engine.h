/*
 * Defines ForwardingEngine, an EngineInterface that owns an inner engine and passes each call it
 * declares straight to that engine, with the same arguments, returning the inner result unchanged.
 * A test engine derives from it and overrides just the methods it must observe or alter, reaching
 * the wrapped engine through inner() to call through explicitly. Besides the owned pointer it
 * keeps no state, so call-order and threading rules are those of the inner engine.
 */
#pragma once
// An engine that forwards every operation to an inner engine. Test engines
// derive from it and override only what they record or change. Header-only:
// the support library does not link the engine, the tests that use it do.
#include "core/engine_interface.h"

#include <memory>
#include <utility>

namespace qm::test {

class ForwardingEngine : public EngineInterface {
 public:
  // Ownership of the inner engine passes here; a null pointer is not checked, and every forwarded
  // call dereferences inner_.
  explicit ForwardingEngine(std::unique_ptr<EngineInterface> inner) : inner_(std::move(inner)) {}

  // The reference stays valid only as long as this engine, which owns the inner one.
  EngineInterface& inner() { return *inner_; }

  void set_global_limits(int dl_kb, int ul_kb) override { inner_->set_global_limits(dl_kb, ul_kb); }
  void restore_global_limits() override { inner_->restore_global_limits(); }
  void update_config(const Json& config) override { inner_->update_config(config); }
  void apply_updated_settings() override { inner_->apply_updated_settings(); }
  // Default arguments on virtual functions are picked by the static type at the call site: through
  // ForwardingEngine this {} applies, through EngineInterface& the interface's default does.
  // Either way the value is passed on unchanged. The same holds for the other defaulted parameters
  // below.
  std::string add_torrent_file(const std::string& path, const AddTorrentFileOptions& options = {}) override {
    return inner_->add_torrent_file(path, options);
  }
  std::string add_magnet(const std::string& magnet, const AddMagnetOptions& options = {}) override {
    return inner_->add_magnet(magnet, options);
  }
  std::vector<RestoreAnswer> restore_torrents(const std::vector<RestoreRequest>& requests) override {
    // The whole batch goes through in one call, so an override that records it sees the batch
    // rather than each request.
    return inner_->restore_torrents(requests);
  }
  std::optional<TorrentInspection> inspect_torrent_file(const std::string& path) override {
    return inner_->inspect_torrent_file(path);
  }
  std::optional<TorrentInspection> inspect_torrent_runtime_security(const std::string& info_hash) override {
    return inner_->inspect_torrent_runtime_security(info_hash);
  }
  bool export_torrent_file(const std::string& info_hash, const std::string& output_path) override {
    return inner_->export_torrent_file(info_hash, output_path);
  }
  std::string create_torrent(const CreateTorrentOptions& options) override { return inner_->create_torrent(options); }
  std::int64_t begin_create_torrent(const CreateTorrentOptions& options) override {
    // Job ids come from the inner engine, and progress and cancel pass them back to it. An
    // override that replaces begin_create_torrent must also handle those two, or the inner engine
    // gets ids it never issued.
    return inner_->begin_create_torrent(options);
  }
  TorrentCreationProgress create_torrent_progress(std::int64_t job) override {
    return inner_->create_torrent_progress(job);
  }
  void cancel_create_torrent(std::int64_t job) override { inner_->cancel_create_torrent(job); }
  void remove_torrent(const std::string& info_hash, bool delete_files = false) override {
    inner_->remove_torrent(info_hash, delete_files);
  }
  void pause_torrent(const std::string& info_hash) override { inner_->pause_torrent(info_hash); }
  void stop_torrent(const std::string& info_hash) override { inner_->stop_torrent(info_hash); }
  void resume_torrent(const std::string& info_hash) override { inner_->resume_torrent(info_hash); }
  void set_torrent_limits(const std::string& info_hash, int dl_kb, int ul_kb) override {
    inner_->set_torrent_limits(info_hash, dl_kb, ul_kb);
  }
  void set_sequential(const std::string& info_hash, bool enabled = true) override {
    inner_->set_sequential(info_hash, enabled);
  }
  void set_file_priorities(const std::string& info_hash, const std::vector<int>& priorities) override {
    inner_->set_file_priorities(info_hash, priorities);
  }
  bool rename_torrent_content(const std::string& info_hash, const std::string& new_name) override {
    return inner_->rename_torrent_content(info_hash, new_name);
  }
  std::optional<std::string> get_torrent_save_path(const std::string& info_hash) override {
    return inner_->get_torrent_save_path(info_hash);
  }
  bool set_torrent_save_path(const std::string& info_hash, const std::string& save_path) override {
    return inner_->set_torrent_save_path(info_hash, save_path);
  }
  bool set_upload_mode(const std::string& info_hash, bool enabled = true) override {
    return inner_->set_upload_mode(info_hash, enabled);
  }
  std::vector<FileRecord> get_files(const std::string& info_hash) override { return inner_->get_files(info_hash); }
  bool force_recheck_torrent(const std::string& info_hash) override { return inner_->force_recheck_torrent(info_hash); }
  TorrentOptions get_torrent_options(const std::string& info_hash) override {
    return inner_->get_torrent_options(info_hash);
  }
  TorrentOptions set_torrent_dht(const std::string& info_hash, bool enabled = true) override {
    return inner_->set_torrent_dht(info_hash, enabled);
  }
  std::optional<std::string> make_magnet(const std::string& info_hash) override {
    return inner_->make_magnet(info_hash);
  }
  std::vector<TorrentStatus> get_status_snapshot() override { return inner_->get_status_snapshot(); }
  std::vector<Json> get_debug_snapshot() override { return inner_->get_debug_snapshot(); }
  Json get_session_debug() override { return inner_->get_session_debug(); }
  void force_announce_all() override { inner_->force_announce_all(); }
  void force_announce_torrent(const std::string& info_hash) override { inner_->force_announce_torrent(info_hash); }
  std::vector<TrackerRecord> get_trackers(const std::string& info_hash) override {
    return inner_->get_trackers(info_hash);
  }
  std::vector<TrackerRecord> set_trackers(const std::string& info_hash,
                                          const std::vector<std::string>& trackers) override {
    return inner_->set_trackers(info_hash, trackers);
  }
  std::vector<TrackerRecord> append_trackers(const std::string& info_hash,
                                             const std::vector<std::string>& trackers) override {
    return inner_->append_trackers(info_hash, trackers);
  }
  std::vector<PeerRecord> get_peers(const std::string& info_hash, int limit = 200) override {
    // The limit of 200 is this class's default and applies only to calls made through
    // ForwardingEngine.
    return inner_->get_peers(info_hash, limit);
  }
  std::vector<PieceRecord> get_pieces(const std::string& info_hash, int limit = 200) override {
    return inner_->get_pieces(info_hash, limit);
  }
  void save_resume_data_all() override { inner_->save_resume_data_all(); }
  bool reset_disk_cache() override { return inner_->reset_disk_cache(); }
  bool trim_memory() override { return inner_->trim_memory(); }
  // Destroying a ForwardingEngine only destroys inner_ through unique_ptr; shutdown reaches the
  // inner engine only when called explicitly.
  void shutdown() override { inner_->shutdown(); }
  std::set<std::string> handles() const override { return inner_->handles(); }

 private:
  std::unique_ptr<EngineInterface> inner_;
};

}  // namespace qm::test
