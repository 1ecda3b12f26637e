#include "app/instance_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/handoff_client.h"
#include "app/instance_identity.h"
#include "support/temp_root.h"
#include "utils/portable_paths.h"

namespace qm {
namespace {

using Paths = std::vector<std::string>;

void ensure_application() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "instance_server_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  (void)app;
}

// Runs the event loop until `done` holds or the time is up.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Lets queued work (zero-delay timers, pending reads) run for a short while.
void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

class InstanceServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_application();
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
    EXPECT_TRUE(socket->waitForConnected(2000));
    return socket;
  }

  void send_and_close(const QByteArray& bytes) {
    auto socket = connect_client();
    socket->write(bytes);
    socket->flush();
    socket->disconnectFromServer();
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
  socket->write(R"({"cmd":"open","pa)");
  socket->flush();
  pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(forward_count_, 0) << "a partial document must not be handled";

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
  pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(InstanceServerTest, endless_message_is_cut_off_at_the_limit_and_opens_nothing) {
  auto socket = connect_client();
  // A valid beginning that never ends: one path that keeps growing.
  QByteArray chunk(64 * 1024, 'a');
  qint64 sent = socket->write(R"({"cmd":"open","paths":[")");
  bool cut_off = false;
  for (int i = 0; i < 64 && !cut_off; ++i) {  // up to 4 MiB
    sent += socket->write(chunk);
    pump_for(std::chrono::milliseconds(5));
    cut_off = socket->state() != QLocalSocket::ConnectedState;
  }
  EXPECT_TRUE(pump_until([&] { return socket->state() == QLocalSocket::UnconnectedState; }))
      << "the server must close a connection that goes past the limit";
  EXPECT_GT(sent, InstanceServer::MAX_MESSAGE_BYTES);
  EXPECT_EQ(forward_count_, 1);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(InstanceServerTest, connection_that_sends_nothing_does_nothing) {
  send_and_close({});
  send_and_close("   \n ");
  pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(forward_count_, 0);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(InstanceServerTest, each_connection_is_handled_once_and_on_its_own) {
  auto first = connect_client();
  auto second = connect_client();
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
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(opened_, (Paths{"two"}));
}

TEST_F(InstanceServerTest, stale_entry_of_the_name_is_replaced) {
  const QString stale = dir_.filePath("stale.sock");
  { std::ofstream(stale.toStdString()) << "left behind"; }
  InstanceServer other({});
  EXPECT_TRUE(other.listen(stale));
}

TEST(HandoffClientTest, sends_to_the_running_instance_of_this_user_and_fails_without_one) {
  ensure_application();
  test::TempRoot root;
  const std::string user = "handoff_client_test_" + std::to_string(QCoreApplication::applicationPid());
  ::unsetenv("USERNAME");
  ::setenv("USER", user.c_str(), 1);
  EXPECT_EQ(instance_server_name(), "QuillmerePortable_" + user);

  EXPECT_FALSE(_send_to_existing_instance({"a"}, 1, 50));

  Paths opened;
  int forward = 0;
  InstanceServer server({[&] { ++forward; }, [&](const std::string& p) { opened.push_back(p); }});
  ASSERT_TRUE(server.listen(QString::fromStdString(instance_server_address())));
  EXPECT_TRUE(_send_to_existing_instance({"magnet:?xt=1", "c:/Фильм.torrent"}, 2, 150));
  ASSERT_TRUE(pump_until([&] { return opened.size() == 2; }));
  EXPECT_EQ(forward, 1);
  EXPECT_EQ(opened, (Paths{"magnet:?xt=1", "c:/Фильм.torrent"}));
}

}  // namespace
}  // namespace qm
