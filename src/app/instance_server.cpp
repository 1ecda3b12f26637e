#include "app/instance_server.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <utility>

#include "app/handoff_message.h"
#include "app/instance_identity.h"
#include "platform/local_peer.h"
#include "ui/window/main_window.h"
#include "utils/app_log.h"
#include "utils/text.h"

namespace qm {

struct InstanceServer::Connection {
  QByteArray received;
  bool handled = false;
};

InstanceServer::InstanceServer(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)), server_(this) {
  // Only this user may connect to the socket file.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept_pending_connections);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& address) {
  if (server_.listen(address)) return true;
  QLocalServer::removeServer(address);
  return server_.listen(address);
}

void InstanceServer::refuse_handoffs() {
  if (refusing_) return;
  refusing_ = true;
  log_line("Instance server: shutting down, hand-offs are refused from now on");
}

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The answer goes out before the targets are opened: opening one may run a
// dialog for as long as the user likes, and the sender must not wait for it.
void send_reply(QLocalSocket& socket, bool accepted) {
  if (socket.state() != QLocalSocket::ConnectedState) return;
  const std::string reply = build_handoff_reply(accepted);
  socket.write(reply.data(), static_cast<qint64>(reply.size()));
  socket.flush();
}

}  // namespace

void InstanceServer::accept_pending_connections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    if (!local_peer_is_current_user(static_cast<std::intptr_t>(socket->socketDescriptor()))) {
      log_line("Instance handoff refused: the sender runs as another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Qt must not buffer more than one message either.
    socket->setReadBufferSize(MAX_MESSAGE_BYTES + 1);
    auto connection = std::make_shared<Connection>();
    connect(socket, &QLocalSocket::readyRead, this,
            [this, socket, connection] { read_from(socket, *connection, false); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, connection] {
      read_from(socket, *connection, true);
      socket->deleteLater();
    });
    // Bytes that arrived together with the connection produce no readyRead.
    QTimer::singleShot(0, socket, [this, socket, connection] { read_from(socket, *connection, false); });
    QTimer::singleShot(CONNECTION_LIFETIME_MS, socket, [this, socket, connection] {
      read_from(socket, *connection, true);
      socket->abort();
    });
  }
}

void InstanceServer::read_from(QLocalSocket* socket, Connection& connection, bool closing) {
  if (connection.handled) {
    if (socket->state() == QLocalSocket::ConnectedState) socket->readAll();
    return;
  }
  connection.received += socket->read(MAX_MESSAGE_BYTES + 1 - connection.received.size());
  const bool over_limit = connection.received.size() > MAX_MESSAGE_BYTES;
  const std::string_view text(connection.received.constData(),
                              static_cast<std::size_t>(connection.received.size()));
  // The last byte that is not white space (the text is not copied: a long
  // message arrives in many reads).
  std::size_t last = text.size();
  while (last > 0 && is_json_space(text[last - 1])) --last;
  if (last == 0) return;
  // A message is one JSON object, so it can be complete only when its last
  // byte closes one; parsing every partial read of a long message again
  // would cost time that grows with the square of its length.
  const bool may_be_complete = text[last - 1] == '}';
  if (over_limit || closing || (may_be_complete && is_complete_json_document(text)))
    handle_message(socket, connection, over_limit);
}

void InstanceServer::handle_message(QLocalSocket* socket, Connection& connection, bool over_limit) {
  connection.handled = true;
  std::vector<std::string> paths;
  if (!over_limit) {
    paths = parse_handoff_paths(std::string_view(connection.received.constData(),
                                                 static_cast<std::size_t>(connection.received.size())));
  }
  connection.received.clear();
  if (refusing_) {
    log_line("Instance handoff refused while shutting down: paths=" + std::to_string(paths.size()));
    if (over_limit) {
      socket->abort();
      return;
    }
    send_reply(*socket, false);
    socket->disconnectFromServer();
    return;
  }
  log_line("Instance handoff received: paths=" + std::to_string(paths.size()) +
           (over_limit ? " (message too long)" : ""));
  if (!over_limit) send_reply(*socket, true);

  // Opening a target may run a dialog with its own event loop, during which
  // the socket can close and be deleted.
  const QPointer<QLocalSocket> guard(socket);
  try {
    if (handlers_.bring_forward) handlers_.bring_forward();
  } catch (const std::exception& e) {
    log_line(std::string("Instance handoff: bringing the window forward failed: ") + e.what());
  }
  for (const std::string& path : paths) {
    try {
      if (handlers_.open_target) handlers_.open_target(path);
    } catch (const std::exception& e) {
      log_line("Instance handoff: opening " + path + " failed: " + e.what());
    } catch (...) {
      log_line("Instance handoff: opening " + path + " failed");
    }
  }
  if (guard.isNull()) return;
  if (over_limit) {
    guard->abort();
  } else if (guard->state() == QLocalSocket::ConnectedState) {
    guard->disconnectFromServer();
  }
}

InstanceServer* _install_instance_server(MainWindow& window) {
  QPointer<MainWindow> target(&window);
  InstanceServer::Handlers handlers;
  handlers.bring_forward = [target] {
    if (target.isNull()) return;
    target->show_app();
    target->_force_foreground();
  };
  handlers.open_target = [target](const std::string& path) {
    if (!target.isNull()) target->open_torrent_path(path);
  };
  auto* server = new InstanceServer(std::move(handlers), &window);
  if (!server->listen(qs(instance_server_address()))) log_line("Instance server could not listen");
  QObject::connect(&window, &MainWindow::shutdown_started, server, &InstanceServer::refuse_handoffs);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, server,
                   &InstanceServer::refuse_handoffs);
  return server;
}

}  // namespace qm
