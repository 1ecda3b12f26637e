#pragma once
// The receiving side of the single-instance hand-off: a local server on the
// per-user address that takes one message per connection, answers whether it
// takes the targets, then brings the window forward and opens them in order.
// Once the instance has begun shutting down it turns every message away, so
// that the sender keeps its targets and waits to become the next primary.
#include <QLocalServer>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QLocalSocket;

namespace qm {

class MainWindow;

class InstanceServer final : public QObject {
  Q_OBJECT

 public:
  // What one connection may send; a sender that goes on past it is cut off
  // and its message counts as unreadable.
  static constexpr qint64 MAX_MESSAGE_BYTES = 1024 * 1024;
  // A connection that neither completes a message nor closes within this
  // time is handled with what it sent and closed.
  static constexpr int CONNECTION_LIFETIME_MS = 15000;

  struct Handlers {
    std::function<void()> bring_forward;
    std::function<void(const std::string&)> open_target;
  };

  explicit InstanceServer(Handlers handlers, QObject* parent = nullptr);
  ~InstanceServer() override;

  // Listens on `address`; when that fails, removes a stale server entry of
  // that name and listens once more. Returns whether it listens.
  bool listen(const QString& address);
  [[nodiscard]] bool is_listening() const { return server_.isListening(); }
  void close() { server_.close(); }

  // From now on every message is answered with a refusal and nothing is
  // opened: the instance is shutting down.
  void refuse_handoffs();

 private:
  struct Connection;

  void accept_pending_connections();
  void read_from(QLocalSocket* socket, Connection& connection, bool closing);
  void handle_message(QLocalSocket* socket, Connection& connection, bool over_limit);

  Handlers handlers_;
  QLocalServer server_;
  bool refusing_ = false;
};

// Opens the hand-off server for `window` (owned by the window, so it lives as
// long as the window) and routes messages to show_app, _force_foreground and
// open_torrent_path. The server turns hand-offs away from the moment the
// window's shutdown starts or the application is about to quit.
InstanceServer* _install_instance_server(MainWindow& window);

}  // namespace qm
