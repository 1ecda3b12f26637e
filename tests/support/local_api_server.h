#pragma once
// An HTTP/1.1 server on 127.0.0.1 that runs on its own thread, so code under
// test may block the test's thread on a request. One request per
// connection; a handler decides each reply. Request bodies are counted and
// only their first bytes kept, so uploads of any size cost no memory.
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QThread;
class QTcpServer;

namespace qm::test {

struct ApiRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  QByteArray body_head;                        // the first 64 KiB
  std::int64_t body_bytes = 0;
  [[nodiscard]] std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct ApiReply {
  ApiReply() = default;
  ApiReply(int code, QByteArray text, std::vector<std::pair<std::string, std::string>> extra = {}, bool stall = false)
      : status(code), body(std::move(text)), headers(std::move(extra)), silent(stall) {}
  int status = 200;
  QByteArray body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool silent = false;  // never answers
};

class LocalApiServer {
 public:
  using Handler = std::function<ApiReply(const ApiRequest&)>;
  explicit LocalApiServer(Handler handler);
  ~LocalApiServer();
  LocalApiServer(const LocalApiServer&) = delete;
  LocalApiServer& operator=(const LocalApiServer&) = delete;

  [[nodiscard]] std::string url(const std::string& path = {}) const;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<ApiRequest> requests() const;
  void set_handler(Handler handler);

 private:
  struct Connection;
  void serve(Connection& connection);

  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<ApiRequest> requests_;
  std::unique_ptr<QThread> thread_;
  QTcpServer* server_ = nullptr;  // lives on thread_
  std::uint16_t port_ = 0;
};

}  // namespace qm::test
