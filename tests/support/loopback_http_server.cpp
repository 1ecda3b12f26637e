/*
 * Runs an HTTP/1.1 server on a QThread that this object starts and owns. The constructor starts
 * the thread, which builds a ServerWorker, listens, and hands the port back through a promise
 * before entering its own event loop. Each accepted socket gets a Connection that collects the
 * head, parses it and then counts body bytes until Content-Length is reached; only then is the
 * request passed to Shared::answer, which records it and picks the reply. Shared is held by both
 * the test-side object and the worker through a shared_ptr, and its mutex guards every field,
 * because the setters run on the test's thread while answers run on the server's.
 */
#include "support/loopback_http_server.h"

#include "support/wait.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <mutex>
#include <stdexcept>

namespace qm::test {

struct LoopbackHttpServer::Shared {
  mutable std::mutex mutex;
  Handler handler;
  std::map<std::string, HttpReply> routes;
  HttpReply default_reply{404, "missing", {}, false};
  std::vector<HttpRequest> requests;

  // Records `request` and picks its reply; the handler runs outside the lock,
  // so a handler that holds its answer back blocks nothing else.
  HttpReply answer(const HttpRequest& request) {
    // Copied out so the lock can be released before the call; a handler replaced meanwhile applies
    // from the next request.
    Handler chosen;
    {
      const std::lock_guard lock(mutex);
      requests.push_back(request);
      if (!handler) {
        const auto it = routes.find(request.path);
        // With no handler, the route or default reply is copied while still locked, so a
        // concurrent route() or set_default_reply() cannot change it mid-copy.
        return it != routes.end() ? it->second : default_reply;
      }
      chosen = handler;
    }
    return chosen(request);
  }
};

namespace {

// One connection's request as it comes in.
struct Connection {
  // The head's bytes so far; cleared once parsed.
  QByteArray head;
  bool head_done = false;
  bool answered = false;
  // The request's Content-Length; 0 when absent or not a number, so such a request is answered as
  // soon as its head is in.
  std::int64_t expected = 0;
  HttpRequest request;
};

void take_body(HttpRequest& request, const QByteArray& chunk) {
  // Keeps at most BODY_KEPT_BYTES in total but counts every byte: with 60 KiB kept and an 8 KiB
  // chunk, room is 4 KiB, so 4096 bytes are appended while body_bytes grows by 8192.
  const qsizetype room = HttpRequest::BODY_KEPT_BYTES - request.body_head.size();
  if (room > 0) request.body_head += chunk.left(room);
  request.body_bytes += chunk.size();
}

void parse_head(Connection& c, qsizetype end) {
  // Lines are split on LF; trimming the first line and each header name and value also removes the
  // CR. Missing parts of the first line become empty strings.
  const QList<QByteArray> lines = c.head.left(end).split('\n');
  const QList<QByteArray> first = lines.front().trimmed().split(' ');
  c.request.method = first.value(0).toStdString();
  c.request.path = first.value(1).toStdString();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // Lines without a colon are skipped; a repeated header keeps its last value.
    if (colon < 0) continue;
    c.request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
        lines[i].mid(colon + 1).trimmed().toStdString();
  }
  c.expected = QByteArray::fromStdString(c.request.header("content-length")).toLongLong();
  c.head_done = true;
  // Bytes after the blank line arrived in the same read and are the start of the body.
  take_body(c.request, c.head.mid(end + 4));
  c.head.clear();
}

// Lives on the server's thread.
class ServerWorker final : public QObject {
 public:
  explicit ServerWorker(std::shared_ptr<LoopbackHttpServer::Shared> shared) : shared_(std::move(shared)) {
    // Drains every pending socket on each signal. The Connection's shared_ptr lives in the
    // readyRead lambda, so it lasts as long as that connection, which ends when the socket is
    // deleted after it disconnects.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection] { serve(*socket, *connection); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  // 0 when listening fails, which the constructor turns into an exception.
  std::uint16_t listen() { return server_.listen(QHostAddress::LocalHost) ? server_.serverPort() : 0; }

 private:
  void serve(QTcpSocket& socket, Connection& c) {
    // Read before the answered check so data arriving after the answer is consumed and dropped.
    const QByteArray chunk = socket.readAll();
    if (c.answered) return;
    if (c.head_done) {
      take_body(c.request, chunk);
    } else {
      c.head += chunk;
      const qsizetype end = c.head.indexOf("\r\n\r\n");
      if (end < 0) return;
      parse_head(c, end);
    }
    if (c.request.body_bytes < c.expected) return;
    // Set before answering so no later read can answer the same connection twice.
    c.answered = true;
    const HttpReply reply = shared_->answer(c.request);
    // A stalled reply writes nothing and leaves the socket open until the server's thread ends.
    if (reply.stall) return;
    // Content-Length and Connection: close are always sent; extra headers follow them, so a
    // repeated name is sent twice.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                      " X\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) {
      head += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    socket.write(head + "\r\n");
    socket.write(reply.body);
    // Closing after the write ends the one-request connection; the disconnected signal then
    // schedules the socket's deletion.
    socket.disconnectFromHost();
  }

  std::shared_ptr<LoopbackHttpServer::Shared> shared_;
  QTcpServer server_;  // owns the sockets, so a stalled one goes with it
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : shared_(std::make_shared<Shared>()) {
  ensure_core_application();
  // The port comes back through a promise because the worker must be built, and listen, on the new
  // thread; capturing port by reference holds because ready.get() blocks until set_value.
  std::promise<std::uint16_t> port;
  std::future<std::uint16_t> ready = port.get_future();
  thread_.reset(QThread::create([shared = shared_, &port] {
    // The worker lives on the thread's stack, so it, its server and its sockets are destroyed when
    // the loop ends.
    ServerWorker worker(shared);
    port.set_value(worker.listen());
    QEventLoop loop;  // QThread::quit ends it
    loop.exec();
  }));
  thread_->start();
  port_ = ready.get();
  // On failure the thread is stopped and joined before throwing, so no running QThread is
  // destroyed.
  if (port_ == 0) {
    thread_->quit();
    thread_->wait();
    throw std::runtime_error("loopback HTTP server could not listen");
  }
}

// Delegates so the thread is running before the handler is stored under the lock.
LoopbackHttpServer::LoopbackHttpServer(Handler handler) : LoopbackHttpServer() { set_handler(std::move(handler)); }

// Ends the server's event loop and joins, so every connection, stalled ones included, closes
// before the object goes.
LoopbackHttpServer::~LoopbackHttpServer() {
  thread_->quit();
  thread_->wait();
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::set_handler(Handler handler) {
  const std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void LoopbackHttpServer::route(const std::string& path, HttpReply reply) {
  const std::lock_guard lock(shared_->mutex);
  shared_->routes[path] = std::move(reply);
}

void LoopbackHttpServer::set_default_reply(HttpReply reply) {
  const std::lock_guard lock(shared_->mutex);
  shared_->default_reply = std::move(reply);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

std::vector<std::string> LoopbackHttpServer::paths() const {
  std::vector<std::string> out;
  // Works on a copy taken under the lock, so the loop runs unlocked.
  for (const HttpRequest& request : requests()) out.push_back(request.path);
  return out;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return pump_until([this, count] { return requests().size() >= count; }, timeout);
}

}  // namespace qm::test
