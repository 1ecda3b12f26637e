#include "support/loopback_http_server.h"

#include "support/wait.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <map>
#include <stdexcept>

namespace qm::test {

namespace {

// Lives on the server's thread.
class ServerWorker final : public QObject {
 public:
  explicit ServerWorker(std::shared_ptr<LoopbackHttpServer::Shared> shared) : shared_(std::move(shared)) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  int listen() { return server_.listen(QHostAddress::LocalHost) ? server_.serverPort() : 0; }

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    const qsizetype head_end = buffer.indexOf("\r\n\r\n");
    if (head_end < 0) return;
    const QByteArray head = buffer.left(head_end);
    qsizetype length = 0;
    for (const QByteArray& line : head.split('\n')) {
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    if (buffer.size() < head_end + 4 + length) return;
    HttpRequest request;
    const QList<QByteArray> first = head.left(head.indexOf('\r')).split(' ');
    request.method = first.value(0).toStdString();
    request.path = first.value(1).toStdString();
    request.body = buffer.mid(head_end + 4, length);
    pending_.erase(socket);
    int status = 200;
    bool silent = false;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->requests.push_back(std::move(request));
      status = shared_->status;
      silent = shared_->silent;
    }
    if (silent) return;
    const QByteArray body = "{}";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
  }

  std::shared_ptr<LoopbackHttpServer::Shared> shared_;
  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> pending_;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : shared_(std::make_shared<Shared>()) {
  ensure_core_application();
  std::promise<int> port;
  auto shared = shared_;
  thread_ = QThread::create([shared, &port] {
    ServerWorker worker(shared);
    port.set_value(worker.listen());
    QEventLoop loop;  // QThread::quit ends it
    loop.exec();
  });
  std::future<int> ready = port.get_future();
  thread_->start();
  port_ = ready.get();
  if (port_ == 0) throw std::runtime_error("loopback HTTP server could not listen");
}

LoopbackHttpServer::~LoopbackHttpServer() {
  thread_->quit();
  thread_->wait();
  delete thread_;
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::answer_with(int status) {
  std::lock_guard lock(shared_->mutex);
  shared_->status = status;
  shared_->silent = false;
}

void LoopbackHttpServer::never_answer() {
  std::lock_guard lock(shared_->mutex);
  shared_->silent = true;
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

bool LoopbackHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  return pump_until([this, count] { return requests().size() >= count; }, timeout);
}

}  // namespace qm::test
