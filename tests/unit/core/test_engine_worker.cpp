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
#include "support/forwarding_engine.h"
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
class RealEngineWithLongCommand final : public qm::test::ForwardingEngine {
 public:
  using ForwardingEngine::ForwardingEngine;

  std::string create_torrent(const qm::CreateTorrentOptions& o) override {
    if (o.source_path.rfind("sleep:", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(o.source_path.substr(6))));
      return o.output_path;
    }
    return ForwardingEngine::create_torrent(o);
  }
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
