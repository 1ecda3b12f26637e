#include "support/local_api_server.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <sstream>

namespace qm::test {

namespace {
// Caps the stored body copy at 64 KiB; body_bytes still counts every byte.
constexpr qsizetype BODY_HEAD_BYTES = 64 * 1024;
}

struct LocalApiServer::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray head;
  bool head_done = false;
  ApiRequest request;
  std::int64_t expected = 0;
};

LocalApiServer::LocalApiServer(Handler handler) : handler_(std::move(handler)), thread_(std::make_unique<QThread>()) {
  thread_->start();
  QObject context;
  // A context object on the server thread makes invokeMethod run the lambda there. The blocking
  // connection means port_ is set by the time the constructor returns.
  context.moveToThread(thread_.get());
  QMetaObject::invokeMethod(
      &context,
      [this] {
        server_ = new QTcpServer();
        server_->listen(QHostAddress::LocalHost);
        port_ = server_->serverPort();
        QObject::connect(server_, &QTcpServer::newConnection, server_, [this] {
          while (QTcpSocket* socket = server_->nextPendingConnection()) {
            // The shared Connection is captured by the readyRead lambda, so it lives as long as
            // that connection's socket.
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { serve(*connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
          }
        });
      },
      Qt::BlockingQueuedConnection);
}

LocalApiServer::~LocalApiServer() {
  QObject context;
  context.moveToThread(thread_.get());
  // The server is deleted on its own thread, before that thread is stopped.
  QMetaObject::invokeMethod(&context, [this] { delete server_; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

std::string LocalApiServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ApiRequest> LocalApiServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void LocalApiServer::set_handler(Handler handler) {
  const std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LocalApiServer::serve(Connection& c) {
  while (c.socket->bytesAvailable() > 0) {
    if (!c.head_done) {
      c.head += c.socket->readAll();
      const auto end = c.head.indexOf("\r\n\r\n");
      // Without a blank line the head is incomplete, so the bytes stay in head until more arrive.
      if (end < 0) return;
      // Bytes after the blank line already belong to the body.
      const QByteArray rest = c.head.mid(end + 4);
      const QList<QByteArray> lines = c.head.left(end).split('\n');
      const QList<QByteArray> first = lines.front().trimmed().split(' ');
      c.request.method = first.value(0).toStdString();
      c.request.path = first.value(1).toStdString();
      // Splitting at '\n' leaves a '\r' at the end of each line, which trimmed() removes. Lines
      // without a colon are skipped, and a repeated header keeps its last value.
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        c.request.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
            lines[i].mid(colon + 1).trimmed().toStdString();
      }
      // The "0" prefix turns a missing header into 0, and "42" into "042", which is 42.
      c.expected = std::stoll("0" + c.request.header("content-length"));
      c.head_done = true;
      c.request.body_head = rest.left(BODY_HEAD_BYTES);
      c.request.body_bytes = rest.size();
    } else {
      const QByteArray chunk = c.socket->readAll();
      if (c.request.body_head.size() < BODY_HEAD_BYTES) {
        c.request.body_head += chunk.left(BODY_HEAD_BYTES - c.request.body_head.size());
      }
      c.request.body_bytes += chunk.size();
    }
  }
  // The reply waits until the whole declared body has arrived.
  if (!c.head_done || c.request.body_bytes < c.expected) return;
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(c.request);
    handler = handler_;
  }
  // With no handler set, every request gets 404 with the body "missing".
  const ApiReply reply = handler ? handler(c.request) : ApiReply{404, "missing", {}, false};
  // A silent reply writes nothing and leaves the socket open.
  if (reply.silent) return;
  std::ostringstream head;
  // The reason phrase is always "X"; only the status code varies.
  head << "HTTP/1.1 " << reply.status << " X\r\nContent-Length: " << reply.body.size() << "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) head << name << ": " << value << "\r\n";
  head << "\r\n";
  c.socket->write(QByteArray::fromStdString(head.str()));
  c.socket->write(reply.body);
  c.socket->disconnectFromHost();
}

}  // namespace qm::test
