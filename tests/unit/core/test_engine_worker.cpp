// The engine process of the bridge tests, and a stand-in window process.
//
//   test_engine_worker --quillmere-engine-worker [--portable-root DIR] [--engine real|failing]
//     serves the real engine (route probes off, so it stays on loopback), or
//     an engine whose construction fails. In the real mode create_torrent
//     with a source "sleep:<ms>" takes that long and answers the output
//     path: a long command whose length the test chooses.
//   test_engine_worker --host [--portable-root DIR] CONFIG_JSON
//     starts a bridge to this program's real engine, prints the engine
//     process id and sleeps until killed (at most 60 s).
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/core_proxy.h"
#include "core/engine/torrent_core.h"
#include "core/worker_process.h"
#include "utils/portable_paths.h"

namespace {

using qm::Json;

struct Arguments {
  std::string portable_root;
  std::string engine = "real";
  std::vector<std::string> rest;
};

Arguments parse(int argc, char** argv, int first) {
  Arguments args;
  for (int i = first; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--portable-root" && i + 1 < argc) {
      args.portable_root = argv[++i];
    } else if (word == "--engine" && i + 1 < argc) {
      args.engine = argv[++i];
    } else {
      args.rest.push_back(word);
    }
  }
  return args;
}

// The real engine, except for the chosen long command.
class RealEngineWithLongCommand final : public qm::EngineInterface {
 public:
  explicit RealEngineWithLongCommand(std::unique_ptr<qm::EngineInterface> engine) : e_(std::move(engine)) {}

  void set_global_limits(int dl, int ul) override { e_->set_global_limits(dl, ul); }
  void restore_global_limits() override { e_->restore_global_limits(); }
  void update_config(const Json& config) override { e_->update_config(config); }
  void apply_updated_settings() override { e_->apply_updated_settings(); }
  std::string add_torrent_file(const std::string& p, const qm::AddTorrentFileOptions& o) override {
    return e_->add_torrent_file(p, o);
  }
  std::string add_magnet(const std::string& m, const qm::AddMagnetOptions& o) override {
    return e_->add_magnet(m, o);
  }
  std::optional<qm::TorrentInspection> inspect_torrent_file(const std::string& p) override {
    return e_->inspect_torrent_file(p);
  }
  std::optional<qm::TorrentInspection> inspect_torrent_runtime_security(const std::string& h) override {
    return e_->inspect_torrent_runtime_security(h);
  }
  bool export_torrent_file(const std::string& h, const std::string& p) override {
    return e_->export_torrent_file(h, p);
  }
  std::string create_torrent(const qm::CreateTorrentOptions& o) override {
    if (o.source_path.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(o.source_path.substr(6))));
      return o.output_path;
    }
    return e_->create_torrent(o);
  }
  void remove_torrent(const std::string& h, bool d) override { e_->remove_torrent(h, d); }
  void pause_torrent(const std::string& h) override { e_->pause_torrent(h); }
  void stop_torrent(const std::string& h) override { e_->stop_torrent(h); }
  void resume_torrent(const std::string& h) override { e_->resume_torrent(h); }
  void set_torrent_limits(const std::string& h, int dl, int ul) override {
    e_->set_torrent_limits(h, dl, ul);
  }
  void set_sequential(const std::string& h, bool on) override { e_->set_sequential(h, on); }
  void set_file_priorities(const std::string& h, const std::vector<int>& p) override {
    e_->set_file_priorities(h, p);
  }
  bool rename_torrent_content(const std::string& h, const std::string& n) override {
    return e_->rename_torrent_content(h, n);
  }
  std::optional<std::string> get_torrent_save_path(const std::string& h) override {
    return e_->get_torrent_save_path(h);
  }
  bool set_torrent_save_path(const std::string& h, const std::string& p) override {
    return e_->set_torrent_save_path(h, p);
  }
  bool set_upload_mode(const std::string& h, bool on) override { return e_->set_upload_mode(h, on); }
  std::vector<qm::FileRecord> get_files(const std::string& h) override { return e_->get_files(h); }
  bool force_recheck_torrent(const std::string& h) override { return e_->force_recheck_torrent(h); }
  qm::TorrentOptions get_torrent_options(const std::string& h) override { return e_->get_torrent_options(h); }
  qm::TorrentOptions set_torrent_dht(const std::string& h, bool on) override {
    return e_->set_torrent_dht(h, on);
  }
  std::optional<std::string> make_magnet(const std::string& h) override { return e_->make_magnet(h); }
  std::vector<qm::TorrentStatus> get_status_snapshot() override { return e_->get_status_snapshot(); }
  std::vector<Json> get_debug_snapshot() override { return e_->get_debug_snapshot(); }
  Json get_session_debug() override { return e_->get_session_debug(); }
  void force_announce_all() override { e_->force_announce_all(); }
  void force_announce_torrent(const std::string& h) override { e_->force_announce_torrent(h); }
  std::vector<qm::TrackerRecord> get_trackers(const std::string& h) override { return e_->get_trackers(h); }
  std::vector<qm::TrackerRecord> set_trackers(const std::string& h,
                                              const std::vector<std::string>& t) override {
    return e_->set_trackers(h, t);
  }
  std::vector<qm::TrackerRecord> append_trackers(const std::string& h,
                                                 const std::vector<std::string>& t) override {
    return e_->append_trackers(h, t);
  }
  std::vector<qm::PeerRecord> get_peers(const std::string& h, int limit) override {
    return e_->get_peers(h, limit);
  }
  std::vector<qm::PieceRecord> get_pieces(const std::string& h, int limit) override {
    return e_->get_pieces(h, limit);
  }
  void save_resume_data_all() override { e_->save_resume_data_all(); }
  bool reset_disk_cache() override { return e_->reset_disk_cache(); }
  void shutdown() override { e_->shutdown(); }
  std::set<std::string> handles() const override { return e_->handles(); }

 private:
  std::unique_ptr<qm::EngineInterface> e_;
};

std::unique_ptr<qm::EngineInterface> real_engine(const Json& config) {
  qm::TorrentCoreOptions options;
  options.route_probes = false;
  return std::make_unique<RealEngineWithLongCommand>(std::make_unique<qm::TorrentCore>(config, options));
}

std::unique_ptr<qm::EngineInterface> failing_engine(const Json&) {
  throw std::runtime_error("libtorrent is not installed or failed to load. Details: test engine");
}

int host(const Arguments& args) {
  qm::CoreProxyOptions options;
  options.executable = qm::executable_path();
  if (!args.portable_root.empty()) options.extra_arguments = {"--portable-root", args.portable_root};
  const Json config = args.rest.empty() ? Json::object() : qm::parse_json(args.rest.front());
  qm::CoreProxy proxy(config.is_object() ? config : Json::object(), false, options);
  std::cout << proxy.process_id() << std::endl;
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--host") {
    const Arguments args = parse(argc, argv, 2);
    if (!args.portable_root.empty()) qm::set_portable_root_override(args.portable_root);
    return host(args);
  }
  if (!qm::is_worker_invocation(argc, argv)) {
    std::cerr << "usage: test_engine_worker --quillmere-engine-worker | --host\n";
    return 2;
  }
  const Arguments args = parse(argc, argv, 2);
  if (!args.portable_root.empty()) qm::set_portable_root_override(args.portable_root);
  if (args.engine == "failing") return qm::run_engine_process(&failing_engine);
  return qm::run_engine_process(&real_engine);
}
