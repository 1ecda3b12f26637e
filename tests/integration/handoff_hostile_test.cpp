// A running instance's hand-off server under hostile input from the same
// user: random bytes, garbled and oversized messages, deep nesting, and
// connections that hang. The window stays alive, opens nothing for any of
// them, and still takes a real hand-off from a second launch afterwards.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcess>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/instance_identity.h"
#include "app/instance_server.h"
#include "support/portable_install.h"
#include "support/scoped_env.h"
#include "support/wait.h"

namespace qm::test {
namespace {

const std::string kMagnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=real";

std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
  return bytes;
}

// The messages a hostile or broken sender may write; none names a target.
std::vector<std::string> hostile_messages() {
  std::mt19937 rng(20240611);
  std::vector<std::string> messages;
  for (const std::size_t size : {1, 7, 64, 1000, 65536, 300000}) messages.push_back(random_bytes(rng, size));
  const auto limit = static_cast<std::size_t>(InstanceServer::MAX_MESSAGE_BYTES);
  messages.push_back(std::string(limit + 1, 'x'));
  messages.push_back("{\"cmd\":\"open\",\"paths\":[\"" + std::string(limit, 'a') + "\"]}");
  messages.push_back(random_bytes(rng, 3 * limit));
  // Nesting as deep as the limit allows, closed and unclosed.
  messages.push_back(std::string(limit / 2, '[') + std::string(limit / 2, ']'));
  messages.push_back(std::string(limit, '{'));
  for (const char* garbled : {
           "{\"cmd\":\"open\",\"paths\":[", "{\"cmd\":\"open\",\"paths\":\"a.torrent\"}",
           "{\"cmd\":\"open\",\"paths\":[1,2.5,null,true,{},[]]}", "{\"paths\":{\"0\":\"a.torrent\"}}",
           "[\"a.torrent\"]", "\"a.torrent\"", "{\"cmd\":\"open\",\"paths\":[\"\",\"   \"]}",
           "{\"cmd\":\"open\",\"paths\":[]}", "{\"cmd\":\"open\"\xff\xfe,\"paths\":[1]}", "\xef\xbb\xbf{}",
           "{\"a\":1e999999,\"paths\":-0}", "}{][", "nul"}) {
    messages.emplace_back(garbled);
  }
  return messages;
}

TEST(HandoffHostileTest, hostile_messages_open_nothing_and_a_real_handoff_still_works) {
  PortableInstall install;
  ASSERT_TRUE(install.ready());
  QProcess* primary = install.launch({"--skip-probe"});
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(install.wait_for_log("Window shown")) << install.app_log();

  // This process speaks as the same user as the window.
  ScopedEnv user("USER", install.environment().value("USER").toStdString());
  ScopedEnv no_username("USERNAME", std::nullopt);
  const QString address = QString::fromStdString(instance_server_address());

  // Connections that say nothing, or half a message, and hang on.
  std::vector<std::unique_ptr<QLocalSocket>> hanging;
  for (int i = 0; i < 20; ++i) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(address);
    ASSERT_TRUE(socket->waitForConnected(5000)) << socket->errorString().toStdString();
    if (i % 2 == 1) socket->write("{\"cmd\":\"open\",\"paths\":[\"");
    socket->flush();
    hanging.push_back(std::move(socket));
  }

  const std::vector<std::string> messages = hostile_messages();
  for (const std::string& message : messages) {
    QLocalSocket socket;
    socket.connectToServer(address);
    ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
    qint64 written = 0;
    while (written < static_cast<qint64>(message.size()) && socket.state() == QLocalSocket::ConnectedState) {
      const qint64 chunk = socket.write(message.data() + written, static_cast<qint64>(message.size()) - written);
      if (chunk <= 0) break;
      written += chunk;
      socket.waitForBytesWritten(1000);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(5000);
    ASSERT_EQ(primary->state(), QProcess::Running) << "after a message of " << message.size() << " bytes\n"
                                                   << install.app_log();
  }

  // A real hand-off is still taken, with the hanging connections open.
  QProcess* second = install.launch({kMagnet});
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(PortableInstall::wait_for_exit(*second))
      << second->readAllStandardOutput().toStdString() << second->readAllStandardError().toStdString() << "\n"
      << install.app_log();
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(install.wait_for_log("open_torrent_path: " + kMagnet)) << install.app_log();
  EXPECT_EQ(primary->state(), QProcess::Running);

  // Only the real hand-off opened anything; every hostile message was read
  // as naming no target.
  const std::string log = install.app_log();
  EXPECT_EQ(count_of(log, "open_torrent_path:"), 1) << log;
  EXPECT_EQ(count_of(log, "Instance handoff received: paths=1"), 1) << log;
  EXPECT_EQ(count_of(log, "Instance handoff received: paths=") - count_of(log, "Instance handoff received: paths=0"),
            1)
      << log;
}

}  // namespace
}  // namespace qm::test
