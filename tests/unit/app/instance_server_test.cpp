/*
 * Drives InstanceServer through real local sockets in a temporary folder, recording what its
 * handlers are asked to do. It also runs the blocking hand-off client on a worker thread while
 * this thread pumps the event loop for the server. The server tests cover complete and partial
 * messages, junk, the size limit, empty and concurrent connections, a leftover file at the
 * address, answering before opening, and refusing. The client tests cover no instance, acceptance,
 * refusal and a server that never answers.
 */
#include "app/instance_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/handoff_client.h"
#include "app/instance_identity.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "utils/portable_paths.h"

namespace qm {
namespace {

using Paths = std::vector<std::string>;

using test::pump_for;
using test::pump_until;

// The connections `server` still holds: it drops each one once it has dealt
// with it, so none left means nothing more is coming from them.
qsizetype open_connections(const QObject& server) { return server.findChildren<QLocalSocket*>().size(); }

// Each test gets a server on its own socket path. The handlers count bring_forward calls and
// record the opened paths in order.
class InstanceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_core_application();
    ASSERT_TRUE(dir_.isValid());
    address_ = dir_.filePath("handoff.sock");
    InstanceServer::Handlers handlers;
    handlers.bring_forward = [this] { ++forward_count_; };
    handlers.open_target = [this](const std::string& path) { opened_.push_back(path); };
    server_ = std::make_unique<InstanceServer>(std::move(handlers));
    ASSERT_TRUE(server_->listen(address_));
  }

  std::unique_ptr<QLocalSocket> connect_client() {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(address_);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_TRUE(socket->waitForConnected(2000));
    return socket;
  }

  void send_and_close(const QByteArray& bytes) {
    auto socket = connect_client();
    socket->write(bytes);
    socket->flush();
    socket->disconnectFromServer();
    // Pumping until the socket is unconnected lets the write and the close complete before the
    // socket is destroyed on return.
    pump_until([&] { return socket->state() == QLocalSocket::UnconnectedState; });
  }

  QTemporaryDir dir_;
  QString address_;
  std::unique_ptr<InstanceServer> server_;
  int forward_count_ = 0;
  Paths opened_;
};

TEST_F(InstanceServerTest, message_brings_the_window_forward_and_opens_its_paths_in_order) {
  send_and_close(R"({"cmd":"open","paths":["b.torrent","magnet:?xt=urn:btih:1","a.torrent"]})");
  ASSERT_TRUE(pump_until([&] { return opened_.size() == 3; }));
  EXPECT_EQ(forward_count_, 1);
  EXPECT_EQ(opened_, (Paths{"b.torrent", "magnet:?xt=urn:btih:1", "a.torrent"}));
}

TEST_F(InstanceServerTest, complete_message_is_handled_without_waiting_for_the_sender_to_close) {
  auto socket = connect_client();
  // Only the first half of the document goes out, and the socket stays open.
  socket->write(R"({"cmd":"open","pa)");
  socket->flush();
  // The server has taken the connection and read what is there.
  ASSERT_TRUE(pump_until([&] { return open_connections(*server_) == 1; }));
  // Draining queued work first makes a count of zero mean the fragment was really not handled.
  ASSERT_TRUE(test::pump_queued());
  EXPECT_EQ(forward_count_, 0) << "a partial document must not be handled";

  // The rest completes the document, and it is handled with the connection still open.
  socket->write(R"(ths":["x.torrent"]})");
  socket->flush();
  ASSERT_TRUE(pump_until([&] { return forward_count_ == 1; }));
  EXPECT_EQ(opened_, (Paths{"x.torrent"}));
  // The server closes the connection once it has handled the message.
  EXPECT_TRUE(pump_until([&] { return socket->state() == QLocalSocket::UnconnectedState; }));
}

TEST_F(InstanceServerTest, text_that_is_not_json_brings_the_window_forward_and_opens_nothing) {
  send_and_close("open these please: a.torrent");
  ASSERT_TRUE(pump_until([&] { return forward_count_ == 1; }));
  ASSERT_TRUE(pump_until([&] { return open_connections(*server_) == 0; }));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(InstanceServerTest, endless_message_is_cut_off_at_the_limit_and_opens_nothing) {
  auto socket = connect_client();
  // A valid beginning that never ends: one path that keeps growing.
  QByteArray chunk(64 * 1024, 'a');
  qint64 sent = socket->write(R"({"cmd":"open","paths":[")");
  bool cut_off = false;
  // 64 chunks of 64 KiB bound the send at 4 MiB, and the loop stops early once the server's close
  // reaches this socket.
  for (int i = 0; i < 64 && !cut_off; ++i) {  // up to 4 MiB
    sent += socket->write(chunk);
    pump_for(std::chrono::milliseconds(5));
    cut_off = socket->state() != QLocalSocket::ConnectedState;
  }
  EXPECT_TRUE(pump_until([&] { return socket->state() == QLocalSocket::UnconnectedState; }))
      << "the server must close a connection that goes past the limit";
  // More bytes than the limit went out, so the limit was crossed.
  EXPECT_GT(sent, InstanceServer::MAX_MESSAGE_BYTES);
  // A cut-off message brings the window forward once, as unreadable text does, and opens nothing.
  EXPECT_EQ(forward_count_, 1);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(InstanceServerTest, connection_that_sends_nothing_does_nothing) {
  send_and_close({});
  // Empty and whitespace-only messages, unlike junk text, do not even bring the window forward.
  send_and_close("   \n ");
  ASSERT_TRUE(pump_until([&] { return open_connections(*server_) == 0; }));
  EXPECT_EQ(forward_count_, 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(InstanceServerTest, each_connection_is_handled_once_and_on_its_own) {
  auto first = connect_client();
  auto second = connect_client();
  // The second connection's complete message is handled while the first connection stays open and
  // unhandled.
  first->write(R"({"paths":["one"]} {"paths":["ignored"]})");
  second->write(R"({"paths":["two"]})");
  first->flush();
  second->flush();
  ASSERT_TRUE(pump_until([&] { return forward_count_ == 1; }));
  EXPECT_EQ(opened_, (Paths{"two"}));
  // Text after the first document makes the whole text unreadable; it is
  // handled when the sender closes, as one unreadable message.
  first->disconnectFromServer();
  ASSERT_TRUE(pump_until([&] { return forward_count_ == 2; }));
  ASSERT_TRUE(pump_until([&] { return open_connections(*server_) == 0; }));
  EXPECT_EQ(opened_, (Paths{"two"}));
}

TEST_F(InstanceServerTest, stale_entry_of_the_name_is_replaced) {
  const QString stale = dir_.filePath("stale.sock");
  { std::ofstream(stale.toStdString()) << "left behind"; }
  InstanceServer other({});
  EXPECT_TRUE(other.listen(stale));
}

TEST_F(InstanceServerTest, answer_goes_out_before_the_targets_are_opened) {
  // Opening a target may wait on a dialog; the sender must have its answer
  // by then.
  bool answered_before_open = false;
  // Declared before the handler, which captures it by reference and only runs after it has been
  // set.
  std::unique_ptr<QLocalSocket> socket;
  InstanceServer::Handlers handlers;
  handlers.open_target = [&](const std::string&) {
    // Neither call consumes the reply, so readAll() below still finds it; waitForReadyRead gives
    // it up to one second.
    answered_before_open = socket->bytesAvailable() > 0 || socket->waitForReadyRead(1000);
  };
  InstanceServer server(std::move(handlers));
  const QString address = dir_.filePath("answer.sock");
  ASSERT_TRUE(server.listen(address));
  socket = std::make_unique<QLocalSocket>();
  socket->connectToServer(address);
  ASSERT_TRUE(socket->waitForConnected(2000));
  socket->write(R"({"cmd":"open","paths":["a.torrent"]})");
  socket->flush();
  ASSERT_TRUE(pump_until([&] { return socket->state() == QLocalSocket::UnconnectedState; }));
  EXPECT_TRUE(answered_before_open);
  EXPECT_EQ(socket->readAll().toStdString(), R"({"accepted":true})");
}

TEST_F(InstanceServerTest, once_shutting_down_every_message_is_refused_and_nothing_is_opened) {
  // Refusing before the client connects means every message meets the shutting-down state.
  server_->refuse_handoffs();
  auto socket = connect_client();
  socket->write(R"({"cmd":"open","paths":["a.torrent"]})");
  socket->flush();
  ASSERT_TRUE(pump_until([&] { return socket->state() == QLocalSocket::UnconnectedState; }));
  EXPECT_EQ(socket->readAll().toStdString(), R"({"accepted":false})");
  // A sender that does not wait for the answer is turned away all the same.
  send_and_close(R"({"cmd":"open","paths":["b.torrent"]})");
  ASSERT_TRUE(pump_until([&] { return open_connections(*server_) == 0; }));
  EXPECT_EQ(forward_count_, 0);
  EXPECT_TRUE(opened_.empty());
}

class HandoffClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ensure_core_application();
    ::unsetenv("USERNAME");
    ::setenv("USER", user_.c_str(), 1);
  }

  // The sender blocks; it runs on its own thread while this one serves.
  static HandoffOutcome send_while_serving(const Paths& paths, int attempts, int wait_ms) {
    // launch::async puts the blocking send on a new thread, leaving this one free to pump events
    // for a server it owns.
    std::future<HandoffOutcome> sent = std::async(std::launch::async, [paths, attempts, wait_ms] {
      return _send_to_existing_instance(paths, attempts, wait_ms);
    });
    // A zero wait_for only polls readiness. Pumping stops after at most 20 seconds, and get() then
    // returns the outcome or blocks until the send ends.
    pump_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(20));
    return sent.get();
  }

  InstanceServer::Handlers recording_handlers() {
    // The first handler counts bring-forwards and the second records paths.
    return {[this] { ++forward_; }, [this](const std::string& p) { opened_.push_back(p); }};
  }

  test::TempRoot root_;
  // The process id keeps the name apart from other test processes running at the same time.
  const std::string user_ = "handoff_client_test_" + std::to_string(QCoreApplication::applicationPid());
  Paths opened_;
  int forward_ = 0;
};

TEST_F(HandoffClientTest, an_instance_that_answers_yes_takes_the_targets_and_none_is_no_instance) {
  EXPECT_EQ(instance_server_name(), "QuillmerePortable_" + user_);
  // With nothing listening, one attempt gives no_instance.
  EXPECT_EQ(send_while_serving({"a"}, 1, 50), HandoffOutcome::no_instance);

  InstanceServer server(recording_handlers());
  ASSERT_TRUE(server.listen(QString::fromStdString(instance_server_address())));
  // The non-ASCII path must arrive intact and in order after the magnet link.
  EXPECT_EQ(send_while_serving({"magnet:?xt=1", "c:/Фильм.torrent"}, 2, 150), HandoffOutcome::accepted);
  ASSERT_TRUE(pump_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(forward_, 1);
  EXPECT_EQ(opened_, (Paths{"magnet:?xt=1", "c:/Фильм.torrent"}));
}

TEST_F(HandoffClientTest, an_instance_that_is_shutting_down_declines_and_keeps_nothing) {
  InstanceServer server(recording_handlers());
  ASSERT_TRUE(server.listen(QString::fromStdString(instance_server_address())));
  server.refuse_handoffs();
  // A refusal reply gives declined rather than no_instance, and the refused target is never
  // opened.
  EXPECT_EQ(send_while_serving({"magnet:?xt=1"}, 28, 180), HandoffOutcome::declined);
  ASSERT_TRUE(pump_until([&] { return open_connections(server) == 0; }));
  EXPECT_EQ(forward_, 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(HandoffClientTest, an_instance_that_takes_the_connection_but_never_answers_has_not_taken_the_targets) {
  // What a sender meets while the instance is stuck in its shutdown: the
  // connection is taken, the message read, and no answer comes.
  QLocalServer silent;
  ASSERT_TRUE(silent.listen(QString::fromStdString(instance_server_address())));
  std::vector<std::unique_ptr<QLocalSocket>> held;
  QObject::connect(&silent, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* socket = silent.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::readyRead, [socket] { socket->readAll(); });
      // Owning the sockets keeps the connections open, so the sender waits in vain rather than
      // seeing a close.
      held.emplace_back(socket);
    }
  });
  // Having taken the connection, the silent instance counts as declining, not as absent.
  EXPECT_EQ(send_while_serving({"magnet:?xt=1"}, 28, 180), HandoffOutcome::declined);
  EXPECT_EQ(held.size(), 1U) << "the message must go once, not once per attempt";
}

}  // namespace
}  // namespace qm
