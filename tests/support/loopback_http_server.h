#pragma once
// The HTTP/1.1 server tests talk to, on 127.0.0.1. It runs on a thread of
// its own, so code under test may block the test's thread while it waits for
// an answer and still get one. One request per connection. A request is
// answered by the handler when one is set, else by the reply scripted for
// its path (query included), else by the default reply (404 "missing" until
// changed). Every complete request is recorded; request bodies are counted
// and only their first 64 KiB kept, so uploads of any size cost no memory.
#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QThread;

namespace qm::test {

struct HttpRequest {
  static constexpr qsizetype BODY_KEPT_BYTES = 64 * 1024;

  std::string method;
  std::string path;                            // with its query
  std::map<std::string, std::string> headers;  // lower-case names
  QByteArray body_head;                        // the first BODY_KEPT_BYTES
  std::int64_t body_bytes = 0;                 // all of them
  [[nodiscard]] std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpReply {
  HttpReply() = default;
  HttpReply(int code, QByteArray text, std::vector<std::pair<std::string, std::string>> extra = {}, bool stalls = false)
      : status(code), body(std::move(text)), headers(std::move(extra)), stall(stalls) {}

  int status = 200;
  QByteArray body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool stall = false;  // the request is read and never answered

  [[nodiscard]] static HttpReply stalled() { return HttpReply{200, {}, {}, true}; }
  [[nodiscard]] static HttpReply redirect(std::string location, int status = 302) {
    return HttpReply{status, {}, {{"Location", std::move(location)}}, false};
  }
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  LoopbackHttpServer();
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path = {}) const;
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Answers every later request (on the server's thread); an empty handler
  // hands the answering back to the routes.
  void set_handler(Handler handler);
  // The reply for requests of exactly `path` (query included).
  void route(const std::string& path, HttpReply reply);
  // The reply for a path without a route.
  void set_default_reply(HttpReply reply);

  [[nodiscard]] std::vector<HttpRequest> requests() const;
  [[nodiscard]] std::vector<std::string> paths() const;
  // Runs this thread's event loop until `count` requests have come in completely.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QThread> thread_;
  std::uint16_t port_ = 0;
};

}  // namespace qm::test
