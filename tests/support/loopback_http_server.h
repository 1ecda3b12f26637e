#pragma once
// A small HTTP server on 127.0.0.1 that runs on a thread of its own, so that
// code which blocks the test's thread while it waits for an answer still
// gets one. It records each request (method, path, body) and answers every
// request with one status, or never when silent.
#include <QByteArray>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QThread;

namespace qm::test {

struct HttpRequest {
  std::string method;
  std::string path;
  QByteArray body;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const;
  // Every later request is answered with `status` (200 at first).
  void answer_with(int status);
  // Every later request is read and never answered.
  void never_answer();
  [[nodiscard]] std::vector<HttpRequest> requests() const;
  // Waits until `count` requests have come in completely.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Shared {
    mutable std::mutex mutex;
    std::vector<HttpRequest> requests;
    int status = 200;
    bool silent = false;
  };

 private:
  std::shared_ptr<Shared> shared_;
  QThread* thread_ = nullptr;
  int port_ = 0;
};

}  // namespace qm::test
